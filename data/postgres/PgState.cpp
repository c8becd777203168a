#include "postgres/PgState.h"

namespace PgState {

// What kind of failure the server's SQLSTATE means.
DataError::Kind kindOf(const QByteArray &state)
{
    if (state == "42501" || state == "25006")
        return DataError::Kind::ReadOnly; // no privilege; a read-only transaction or server
    if (state == "57014")
        return DataError::Kind::TooLong; // cancelled: by the program, or a statement_timeout
    if (state == "42P01" || state == "42703")
        return DataError::Kind::NotDirectory; // no such table or column
    if (state == "55P03" || state == "40001" || state == "40P01")
        return DataError::Kind::Busy; // lock not available, serialization, deadlock
    if (state == "53100")
        return DataError::Kind::Full; // the server's disk
    return DataError::Kind::Engine;
}

// What a refusal means to the user, in a few words, by the server's SQLSTATE: its five
// characters, or failing them its class, the first two.
QString meaningOf(const QByteArray &state)
{
    static const std::pair<const char *, const char16_t *> Meanings[] = {
        {"22001", u"значение длиннее столбца"},
        {"22P05", u"в тексте есть знак, которого нет в кодировке базы данных"},
        {"22021", u"в тексте есть знак, которого нет в кодировке базы данных"},
        {"25006", u"сервер принимает только чтение, изменять эту базу данных нельзя"},
        {"42501", u"у вашей учётной записи нет права на это действие; права даёт администратор "
                  u"базы данных"},
        {"57014", u"запрос выполнялся дольше, чем разрешено, и был остановлен"},
        {"55P03", u"строка или таблица занята другим пользователем, повторите действие позже"},
        {"40001", u"сервер прервал действие из-за одновременной работы других пользователей, "
                  u"повторите его"},
        {"40P01", u"сервер прервал действие из-за одновременной работы других пользователей, "
                  u"повторите его"},
        {"53100", u"на диске сервера нет места"},
        {"57P01", u"сервер останавливается, повторите действие позже"},
        {"57P02", u"сервер останавливается, повторите действие позже"},
        {"57P03", u"сервер ещё не готов принимать подключения, повторите действие позже"},
        {"23", u"значение нарушает правило, заданное для таблицы"},
        {"53", u"серверу не хватает ресурсов (места, памяти или подключений)"},
        {"08", u"связь с сервером прервана"},
        {"28", u"сервер не принял учётную запись"},
    };
    for (const auto &[code, meaning] : Meanings) {
        if (state == code)
            return QString::fromUtf16(meaning);
    }
    for (const auto &[code, meaning] : Meanings) {
        if (qstrlen(code) == 2 && state.startsWith(code))
            return QString::fromUtf16(meaning);
    }
    return {};
}

} // namespace PgState
