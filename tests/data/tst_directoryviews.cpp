#include <QTest>
class TestDirectoryViews final : public QObject { Q_OBJECT };
QTEST_GUILESS_MAIN(TestDirectoryViews)
#include "tst_directoryviews.moc"
