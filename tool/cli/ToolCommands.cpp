/*
 * Builds the table from which DataTool makes the help, finds a command by its name and runs it, by
 * collecting the description that each command supplies for itself.
 */
#include "cli/ToolCommands.h"

#include "backup/BackupCommand.h"
#include "backup/RestoreCommand.h"
#include "carddav/CardDavCommand.h"
#include "copy/CopyCommand.h"
#include "csv/ExportCommand.h"
#include "csv/ImportCommand.h"
#include "demo/DemoCommand.h"
#include "history/HistoryCommand.h"
#include "history/PruneHistoryCommand.h"
#include "history/UndoCommand.h"
#include "ldap/LdapSyncCommand.h"
#include "ldappublish/LdapPublishCommand.h"
#include "paradox/ParadoxCommand.h"
#include "phonebook/PhoneBookCommand.h"
#include "phones/PhonesCommand.h"
#include "schema/CreateCommand.h"
#include "schema/IndexCommand.h"
#include "vcard/VcardCommand.h"

namespace ToolCommands {

// The help lists the commands in this order, and a lookup returns the first entry whose name
// matches, so names must be unique. A new command needs its header included above and its entry
// here.
QList<ToolCommand> all()
{
    return {
        CreateCommand::command(),       IndexCommand::command(),    ImportCommand::command(),
        ExportCommand::command(),       ParadoxCommand::command(),  DemoCommand::command(),
        CopyCommand::command(),         LdapSyncCommand::command(), PhoneBookCommand::command(),
        VcardCommand::command(),        HistoryCommand::command(),  UndoCommand::command(),
        PruneHistoryCommand::command(), BackupCommand::command(),   RestoreCommand::command(),
        PhonesCommand::command(),
        CardDavCommand::command(),
        LdapPublishCommand::command(),
    };
}

} // namespace ToolCommands
