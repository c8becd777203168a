/*
 * Checks how failures reach the user: the wording of each message, the message box that shows it,
 * and what keeps running afterwards. A data-driven test makes real failures in a temporary working
 * folder, catches the DataError, passes its message through ErrorBox::text and compares the result
 * with the expected Russian text. The remaining tests throw directly inside ErrorBoundary or an
 * event handler and read the boxes that ModalBoxes recorded. The file names are relative, so the
 * working directory must be switched before a failure is made. The event test also relies on main
 * having created an Application.
 */
#include "Fixture.h"
#include "ModalBoxes.h"
#include "app/Application.h"
#include "app/ErrorBoundary.h"
#include "app/ErrorBox.h"
#include "core/DataError.h"
#include "core/SearchStatement.h"
#include "core/SubscriberRecord.h"
#include "dataset/DataSource.h"
#include "dataset/DirectoryViews.h"
#include "dataset/QueryDataset.h"
#include "dataset/TableDataset.h"
#include "sqlite/SqliteConnection.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sqlite3.h>
#include <sys/stat.h>

#include <stdexcept>

namespace {

// An object whose own event handling fails, as a control's handler might.
class FailingObject final : public QObject
{
public:
    // Throws for QEvent::User and leaves other events to QObject, so one object can serve both for
    // the failing delivery and for the ordinary one that follows it.
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::User)
            throw DataError(QStringLiteral("Сбой в обработчике"));
        return QObject::event(event);
    }
};

// Exists to emit a signal with two slots attached. Since Q_OBJECT is used in a .cpp file, the moc
// output has to be included at the end of the file.
class Sender final : public QObject
{
    Q_OBJECT
signals:
    void fired();
};

// Failures as the user meets them, each made for real in a folder of its own.
enum class Failure
{
    MissingFile,
    NotADatabase,
    Folder,
    NamedPipe,
    LongPath,
    Trigger,
    EmptySearch,
    RefusedPost,
    ReadOnlyFile,
    ReadOnlyFolder,
    Busy,
    FileDeleted,
    FileReplaced,
    ChangedByOther,
    DeletedByOther,
    DeleteOfChangedRow,
};

// Builds count rows that differ by their index: with count 2 the names are "Сотрудник 0" and
// "Сотрудник 1". Posada is filled with posadaLength copies of one letter, so its size can be
// chosen independently of the other fields.
QList<FixtureRow> staff(int count, int posadaLength = 8)
{
    QList<FixtureRow> rows;
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        FixtureRow row = Fixture::row({"Киев", "Отдел", nullptr, "Сотрудник " + n, n, n});
        row[SubscriberRecord::Posada] = QString(posadaLength, QChar(u'д'));
        rows << row;
    }
    return rows;
}

// Makes the failure happen in the working directory and returns its text, or a null text
// when this machine cannot make it.
QString failureText(Failure failure, Fixture &fx)
{
    // A relative name, resolved against the current directory. The caller must already have
    // switched to the fixture's folder, or the failure would be made somewhere else.
    const QString file = QStringLiteral("Redezo.db");
    TableDataset table;
    QueryDataset query;
    DataSource source;
    // Turns the expected DataError into its message. An operation that succeeds gives a non-null
    // text, so the caller's comparison fails instead of the case being skipped as impossible on
    // this machine. Other exception types pass through.
    const auto fail = [](auto &&operation) {
        try {
            operation();
        } catch (const DataError &error) {
            return error.message();
        }
        return QStringLiteral("(no failure)");
    };
    // Leaves the table with an edit that is not yet posted. The cases that use it then disturb the
    // file from outside, so the conflict is met by post() and not when the file is opened.
    const auto openAndEdit = [&] {
        fx.create(staff(4), file);
        ShowAllRecords(source, table);
        table.edit();
        table.setFieldText(SubscriberRecord::Korkab, QStringLiteral("314"));
    };
    switch (failure) {
    // The fixture's folder has no Redezo.db yet, so opening fails without any preparation.
    case Failure::MissingFile:
        return fail([&] { ShowAllRecords(source, table); });
    // The file exists but holds plain text, which tells this case apart from a missing file:
    // SQLite finds no database header in it.
    case Failure::NotADatabase: {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write("Телефоны отдела кадров\n") < 0)
            qFatal("cannot write");
        f.close();
        return fail([&] { ShowAllRecords(source, table); });
    }
    case Failure::Folder:
        QDir().mkdir(file);
        return fail([&] { ShowAllRecords(source, table); });
    case Failure::NamedPipe:
        // Where a pipe cannot be created, the null text makes the test skip.
        if (::mkfifo(file.toUtf8().constData(), 0600) != 0)
            return {};
        return fail([&] { ShowAllRecords(source, table); });
    case Failure::LongPath:
        return {}; // made by the test itself, in a folder of its own
    case Failure::Trigger:
        // The trigger is added after the rows and before opening, because the refusal is expected
        // from ShowAllRecords itself, not from a later update.
        fx.create(staff(2), file);
        Fixture::exec(file, QStringLiteral("CREATE TRIGGER wipe AFTER UPDATE ON RedEzo "
                                           "BEGIN DELETE FROM RedEzo; END"));
        return fail([&] { ShowAllRecords(source, table); });
    case Failure::EmptySearch:
        fx.create(staff(2), file);
        // The statement is built inside the lambda, so the message is caught whether building or
        // running it is what throws. Default criteria leave the search fields empty.
        return fail([&] { RunSearch(source, query, BuildSearchStatement(SearchCriteria{})); });
    case Failure::RefusedPost:
        // The inserted row leaves KORKAB null. A CHECK that evaluates to null passes in SQL, so
        // the row is accepted, and only the later value '314' breaks the rule. The constraint's
        // name, room, reappears in the expected text.
        Fixture::exec(file, QStringLiteral("CREATE TABLE RedEzo (SITY, VIDDIL, POSADA, FIO, "
                                           "SITYTEL, INTEL, KORKAB, EMAIL, CONSTRAINT room "
                                           "CHECK (KORKAB <> '314'));"
                                           "INSERT INTO RedEzo (FIO) VALUES ('Иванов')"));
        ShowAllRecords(source, table);
        table.edit();
        table.setFieldText(SubscriberRecord::Korkab, QStringLiteral("314"));
        return fail([&] { table.post(); });
    case Failure::ReadOnlyFile:
        // The engine opens it read-only, and so does the table: editing is refused at once.
        fx.create(staff(4), file);
        if (!fx.protect(fx.path(file)))
            return {};
        ShowAllRecords(source, table);
        return fail([&] { table.edit(); });
    case Failure::ReadOnlyFolder:
        fx.create(staff(4), file);
        // The folder is protected after the file is created in it. Opening and editing still work
        // here; post() is the step that fails, since SQLite needs to create a journal file beside
        // the database.
        if (!fx.protect(fx.dir()))
            return {};
        ShowAllRecords(source, table);
        table.edit();
        table.setFieldText(SubscriberRecord::Korkab, QStringLiteral("314"));
        return fail([&] { table.post(); });
    // A second connection holds the write lock while post() tries to save. The edit comes first,
    // so that opening the table is not what meets the lock.
    case Failure::Busy: {
        openAndEdit();
        sqlite3 *other = nullptr;
        sqlite3_open_v2(file.toUtf8().constData(), &other, SQLITE_OPEN_READWRITE, nullptr);
        // BEGIN IMMEDIATE takes the write lock at once, whereas a plain BEGIN would wait for the
        // first write and leave post() nothing to collide with.
        if (sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            qFatal("cannot lock");
        // The text is taken while the other connection still holds its lock; closing that
        // connection rolls its transaction back.
        const QString text = fail([&] { table.post(); });
        sqlite3_close(other);
        return text;
    }
    case Failure::FileDeleted:
        openAndEdit();
        // On Unix, removing an open file takes away only its name. The table's connection still
        // has the old file, so post() has to notice that the path no longer leads to it.
        QFile::remove(file);
        return fail([&] { table.post(); });
    case Failure::FileReplaced:
        openAndEdit();
        // The replacement is a complete directory made under another name and then renamed over
        // the first. The path stays valid but leads to a different file from the one that is open.
        fx.create(staff(4), QStringLiteral("Другой.db"));
        if (::rename("Другой.db", "Redezo.db") != 0)
            qFatal("cannot replace");
        return fail([&] { table.post(); });
    case Failure::ChangedByOther:
        openAndEdit();
        // Row 1 is the row being edited, so the outside update changes it between the edit and the
        // post.
        Fixture::exec(file, QStringLiteral("UPDATE RedEzo SET KORKAB = '1' WHERE rowid = 1"));
        return fail([&] { table.post(); });
    case Failure::DeletedByOther:
        openAndEdit();
        Fixture::exec(file, QStringLiteral("DELETE FROM RedEzo WHERE rowid = 1"));
        return fail([&] { table.post(); });
    // Unlike the cases above, nothing is being edited. The row is read, changed from outside and
    // then removed, so remove() must compare it with what was read.
    case Failure::DeleteOfChangedRow:
        fx.create(staff(4), file);
        ShowAllRecords(source, table);
        table.fieldText(SubscriberRecord::Fio); // the row as the user sees it
        Fixture::exec(file, QStringLiteral("UPDATE RedEzo SET KORKAB = '1' WHERE rowid = 1"));
        return fail([&] { table.remove(); });
    }
    return {};
}

} // namespace

// Lets Failure be a column type for addColumn and QFETCH. The macro specializes a Qt template, so
// it has to stand at global scope, outside the unnamed namespace, and before the first use.
Q_DECLARE_METATYPE(Failure)

class TestErrorBox final : public QObject
{
    Q_OBJECT

private slots:
    // "Below" and "above" compare the last character's code with that of the full stop, 0x2E. A
    // stop is added only after a higher code: "/" is 0x2F and gets one, while "!" (0x21), ")"
    // (0x29) and "," (0x2C) do not. An empty text stays empty.
    void fullStopRule_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "abc"
                                << "abc.";
        QTest::newRow("full stop") << "abc."
                                   << "abc.";
        QTest::newRow("exclamation, below the full stop") << "abc!"
                                                          << "abc!";
        QTest::newRow("comma, below") << "a,"
                                      << "a,";
        QTest::newRow("closing parenthesis, below") << "(x)"
                                                    << "(x)";
        QTest::newRow("space, below") << "a "
                                      << "a ";
        QTest::newRow("slash, above") << "a/"
                                      << "a/.";
        QTest::newRow("digit") << "Ошибка 5"
                               << "Ошибка 5.";
        QTest::newRow("Cyrillic") << "Нет файла"
                                  << "Нет файла.";
        QTest::newRow("closing guillemet") << "Файл «Redezo.db»"
                                           << "Файл «Redezo.db».";
        QTest::newRow("empty") << ""
                               << "";
    }

    void fullStopRule()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(ErrorBox::text(message), shown);
    }

    // Every failure's box says in Russian what failed and, where it helps, what to do, with the
    // engine's own text in brackets; the full stop is added after the whole text by the rule.
    // "{folder}" stands for the working folder.
    void failureTexts_data()
    {
        // Expected texts that end in the engine's bracketed message have no final full stop,
        // because ")" sorts below it in the rule tested above.
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QString>("shown");
        QTest::newRow("missing file")
            << Failure::MissingFile
            << "Файл «Redezo.db» не найден в папке «{folder}» (unable to open database file)";
        QTest::newRow("not a database")
            << Failure::NotADatabase
            << "Не удалось открыть справочник «Redezo.db» в папке «{folder}»: файл не является "
               "справочником, это не база данных SQLite; укажите файл справочника (file is not a "
               "database)";
        QTest::newRow("folder named like the file")
            << Failure::Folder
            << "«Redezo.db» — папка, а не файл справочника. Переименуйте или уберите эту папку и "
               "положите на её место файл справочника.";
        QTest::newRow("named pipe")
            << Failure::NamedPipe
            << "«Redezo.db» — именованный канал, а не обычный файл; справочник может храниться "
               "только в обычном файле. Уберите «Redezo.db» и положите на его место файл "
               "справочника.";
        QTest::newRow("trigger")
            << Failure::Trigger
            << "У таблицы RedEzo в файле «Redezo.db» есть триггеры («wipe»): они выполняли бы при "
               "каждом изменении команды, пришедшие с файлом. Удалите их командой DROP TRIGGER.";
        QTest::newRow("search with every field empty")
            << Failure::EmptySearch
            << "Не заполнено ни одно поле поиска. Заполните хотя бы одно поле и повторите поиск.";
        QTest::newRow("post refused by the table")
            << Failure::RefusedPost
            << "Не удалось сохранить запись: значение не принято условием, которое задано в "
               "таблице (CHECK constraint failed: room)";
        QTest::newRow("read-only file")
            << Failure::ReadOnlyFile << "Нельзя изменить набор данных, открытый только для чтения.";
        QTest::newRow("read-only folder")
            << Failure::ReadOnlyFolder
            << "Не удалось сохранить запись: в папке «{folder}» нельзя создать файл журнала, она "
               "защищена от записи; попросите права на запись в эту папку у администратора "
               "(unable to open database file)";
        QTest::newRow("busy") << Failure::Busy
                              << "Не удалось сохранить запись: файл справочника занят другой "
                                 "программой; повторите немного позже (database is locked)";
        // Deleting and replacing the file share one text: in both cases the open file is no longer
        // the one at its path.
        const QString moved =
            QStringLiteral("Не удалось сохранить запись: файл справочника заменён или удалён, "
                           "пока был открыт; откройте его заново командой «Все записи» (attempt "
                           "to write a readonly database)");
        QTest::newRow("file deleted while open") << Failure::FileDeleted << moved;
        QTest::newRow("file replaced while open") << Failure::FileReplaced << moved;
        QTest::newRow("changed by another user")
            << Failure::ChangedByOther
            << "Запись изменена другим пользователем. Сохраните её ещё раз, чтобы записать свои "
               "изменения поверх, или отмените правку.";
        QTest::newRow("deleted by another user")
            << Failure::DeletedByOther
            << "Запись удалена другим пользователем. Сохраните её ещё раз, чтобы записать как "
               "новую, или отмените правку.";
        QTest::newRow("delete of a row another user changed")
            << Failure::DeleteOfChangedRow
            << "Запись не удалена: другой пользователь изменил её или записал на её место "
               "другую. Посмотрите, что в ней теперь, и удалите ещё раз, если нужно.";
    }

    void failureTexts()
    {
        QFETCH(Failure, failure);
        QFETCH(QString, shown);
        Fixture fx;
        // Declared after the fixture, so it is destroyed before the fixture is.
        WorkingDirectory cwd(fx.dir());
        // Shortens the wait for the busy case, where the lock is not released until post() has
        // given up. The limit is set on the class, not on one connection, so it is put back below
        // before the outcome is checked.
        SqliteConnection::setStatementLimit(300);
        const QString text = failureText(failure, fx);
        SqliteConnection::setStatementLimit(SqliteConnection::StatementLimitMs);
        // Null means the failure could not be made. The check is not isEmpty(), so an empty
        // message would still be compared and fail.
        if (text.isNull())
            QSKIP("this machine cannot make the failure");
        // The folder is known only at run time, so the placeholder is filled in here, written in
        // the platform's own form.
        shown.replace(QLatin1String("{folder}"), QDir::toNativeSeparators(QDir::currentPath()));
        QCOMPARE(ErrorBox::text(text), shown);
    }

    // A working folder whose path is longer than the engine takes.
    void longPathText()
    {
        Fixture fx;
        QString folder = fx.dir();
        // Counts encoded bytes, not characters. In UTF-8 each added part takes 68 bytes, so a
        // 20-byte start grows to 632 after nine rounds. Many nested folders are needed because a
        // single name is usually limited to 255 bytes.
        while (QFile::encodeName(folder).size() < 600)
            folder += QStringLiteral("/Телефонный справочник отдела кадров");
        QVERIFY(QDir().mkpath(folder));
        // The database is created under the fixture's short path and then copied, so that the
        // engine meets the long path only in the call under test.
        QVERIFY(QFile::copy(fx.create(staff(2)), folder + QStringLiteral("/Redezo.db")));
        WorkingDirectory cwd(folder);
        TableDataset table;
        DataSource source;
        // Stays null if opening succeeds, which makes the comparison below fail.
        QString text;
        try {
            ShowAllRecords(source, table);
        } catch (const DataError &error) {
            text = error.message();
        }
        // Computed the way the message counts it: the encoded length of the absolute path with the
        // file name. A 632-byte folder plus the 10 bytes of "/Redezo.db" gives 642.
        const qsizetype bytes =
            QFile::encodeName(QDir::current().absoluteFilePath(QStringLiteral("Redezo.db"))).size();
        QCOMPARE(ErrorBox::text(text),
                 QStringLiteral("Не удалось открыть справочник «Redezo.db»: путь к нему длиной %1 "
                                "байт длиннее 511, которые принимает SQLite. Перенесите "
                                "справочник в папку с более коротким путём (unable to open "
                                "database file)")
                     .arg(bytes));
    }

    // The exception ends the handler at the throw, run() reports it by returning false, and
    // exactly one box appears. The box text has the full stop that the thrown message lacks.
    void failureAbandonsRestOfHandlerAndShowsBox()
    {
        ModalBoxes boxes;
        QStringList steps;
        const bool ok = ErrorBoundary::run([&] {
            steps << QStringLiteral("first");
            throw DataError(QStringLiteral("Не удалось открыть файл"));
            steps << QStringLiteral("second"); // never reached
        });
        QVERIFY(!ok);
        QCOMPARE(steps, QStringList{QStringLiteral("first")});
        QCOMPARE(boxes.boxes().size(), 1);
        const ModalBoxes::Box box = boxes.boxes().first();
        QCOMPARE(box.title, QStringLiteral("Zoriz Odizo"));
        QCOMPARE(box.text, QStringLiteral("Не удалось открыть файл."));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }

    // Kind 0 throws a std::runtime_error, whose own text must be shown; kind 1 throws an int,
    // which carries no text, so a fixed one is expected.
    void anyExceptionIsShown_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("standard") << 0 << "Отказ платформы.";
        QTest::newRow("unknown") << 1 << "Неизвестная ошибка.";
    }

    void anyExceptionIsShown()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        ModalBoxes boxes;
        QVERIFY(!ErrorBoundary::run([kind] {
            if (kind == 0)
                throw std::runtime_error("Отказ платформы");
            throw 42;
        }));
        QCOMPARE(boxes.texts(), QStringList{text});
    }

    void guardedSlotKeepsTheSenderGoing()
    {
        ModalBoxes boxes;
        Sender sender;
        int after = 0;
        // Connected before the counting slot, because slots run in connection order. An exception
        // leaving this one would abandon the emit, and after would stay 0.
        QObject::connect(&sender, &Sender::fired, &sender,
                         ErrorBoundary::guarded([] { throw DataError(QStringLiteral("Сбой")); }));
        QObject::connect(&sender, &Sender::fired, &sender, [&after] { ++after; });
        emit sender.fired();
        QCOMPARE(after, 1); // the next slot still ran
        QCOMPARE(boxes.texts(), QStringList{QStringLiteral("Сбой.")});
    }

    void applicationCatchesWhatEscapesAnEvent()
    {
        ModalBoxes boxes;
        FailingObject object;
        QEvent event(QEvent::User);
        // Delivery passes through the application object's notify(), where the exception must be
        // stopped. The call is also expected to return true, meaning the event counts as handled
        // despite the throw.
        QVERIFY(QCoreApplication::sendEvent(&object, &event));
        QCOMPARE(boxes.texts(), QStringList{QStringLiteral("Сбой в обработчике.")});
        // The program goes on handling events.
        QEvent other(QEvent::Type(QEvent::User + 1));
        // This type is one above User, so FailingObject passes it to QObject and the box count
        // must stay at 1.
        QCoreApplication::sendEvent(&object, &other);
        QCOMPARE(boxes.boxes().size(), 1);
    }
};

int main(int argc, char **argv)
{
    // The program's own application class is used instead of a plain QApplication, since the test
    // of escaped exceptions depends on its event delivery. It must exist before the tests show any
    // box.
    Application app(argc, argv);
    TestErrorBox test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_errorbox.moc"
