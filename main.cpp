#include "Application.h"
#include "Program.h"

int main(int argc, char *argv[])
{
    Application app(argc, argv);
    Program program;
    program.start();
    return Application::exec();
}
