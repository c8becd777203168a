#include "Application.h"
#include "DataError.h"
#include "ErrorBoundary.h"
#include "ErrorBox.h"
#include "ModalBoxes.h"

#include <QTest>

#include <stdexcept>

namespace {

// An object whose own event handling fails, as a control's handler might.
class FailingObject final : public QObject
{
public:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::User)
            throw DataError(QStringLiteral("Сбой в обработчике"));
        return QObject::event(event);
    }
};

class Sender final : public QObject
{
    Q_OBJECT
signals:
    void fired();
};

} // namespace

class TestErrorBox final : public QObject
{
    Q_OBJECT

private slots:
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
        QVERIFY(QCoreApplication::sendEvent(&object, &event));
        QCOMPARE(boxes.texts(), QStringList{QStringLiteral("Сбой в обработчике.")});
        // The program goes on handling events.
        QEvent other(QEvent::Type(QEvent::User + 1));
        QCoreApplication::sendEvent(&object, &other);
        QCOMPARE(boxes.boxes().size(), 1);
    }
};

int main(int argc, char **argv)
{
    Application app(argc, argv);
    TestErrorBox test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_errorbox.moc"
