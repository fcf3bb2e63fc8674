#include "iso_date_fuzz_input.h"
#include "json_fuzz_input.h"
#include "listing_fuzz_input.h"

#include <QDirIterator>
#include <QFile>
#include <QTest>

namespace {

// Runs every file of a seed corpus through the fuzz target's check.
template<typename Check> void replay(const QString &corpus, Check check)
{
    QDirIterator it(QStringLiteral(VELLORA_TEST_DATA_DIR "/") + corpus, QDir::Files);
    int replayed = 0;
    while (it.hasNext()) {
        QFile file(it.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const std::optional<QString> fault = check(file.readAll());
        QVERIFY2(
            !fault, qPrintable(file.fileName() + QStringLiteral(": ") + fault.value_or(QString())));
        ++replayed;
    }
    QVERIFY(replayed >= 10);
}

} // namespace

class FuzzCorpusTests : public QObject
{
    Q_OBJECT

private slots:
    void jsonCorpus_agreesWithNlohmann()
    {
        replay(QStringLiteral("json_corpus"),
            [](const QByteArray &bytes) { return vellora::fuzz::runJsonInput(bytes); });
    }
    // The listing reader against the tree it replaces, on the same corpus: most inputs are
    // no listing and must fail alike, the listing-shaped ones must give the same records.
    void jsonCorpus_listingReaderAgreesWithTree()
    {
        replay(QStringLiteral("json_corpus"),
            [](const QByteArray &bytes) { return vellora::fuzz::runListingInput(bytes); });
    }
    void isoDateCorpus_readsBackWhatItWrites()
    {
        replay(QStringLiteral("iso_date_corpus"),
            [](const QByteArray &bytes) { return vellora::fuzz::runIsoDateInput(bytes); });
    }
};

QTEST_GUILESS_MAIN(FuzzCorpusTests)
#include "fuzz_corpus_tests.moc"
