#include "windows/Program.h"

#include "app/ErrorBoundary.h"
#include "directory/DirectoryLocation.h"
#include "directory/ProgramSettings.h"
#include "windows/Unit2.h"
#include "windows/Unit6.h"

// Every window exists before the first creation handler that may show an error box: the
// splash window's timer may tick inside that box and show the directory window, and no command
// may then reach a window that is not there yet.
Program::Program() : m_sessions(ProgramSettings::sessionQuietPeriod())
{
    Form1 = &m_form1;
    Form4 = &m_form4;
    Form6 = &m_form4.searchWindow();
    Form2 = &m_form4.aboutWindow();
}

Program::~Program()
{
    Form2 = nullptr;
    Form6 = nullptr;
    Form4 = nullptr;
    Form1 = nullptr;
}

void Program::start()
{
    ErrorBoundary::run([this] { m_form1.FormCreate(); });
    ErrorBoundary::run([this] { m_form4.FormCreate(); });
    if (SplashTicks == 0)
        m_form1.show();
}

void Program::setLocation(DirectoryLocation location)
{
    location.setPasswordSource(&m_passwords);
    location.setSessionShare(&m_sessions);
    m_form4.Table1().setLocation(location);
    m_form4.Query().setLocation(location);
}
