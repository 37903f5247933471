/*
 * Checks that history rows survive packing into a compact byte block and being read back. The data
 * cases feed one round-trip test that packs, unpacks, compares and packs again, while two further
 * tests bound the size of a block and feed the reader damaged ones. Helpers build the rows and
 * judge equality by each column's resolution, because packing rounds values. Reading a block takes
 * the same base time that it was packed with.
 */
#include "core/history/sample_codec.h"

#include <QRandomGenerator>
#include <QTest>
#include <cmath>
#include <limits>

using namespace history;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr qint64 kBase = 1'800'000'000;

// A plain sample is a row with count 1 whose three vectors are equal: the values move into max and
// are copied from there to mean and min.
Aggregate sampleRow(qint64 time, std::vector<double> values) {
    Aggregate a;
    a.time = time;
    a.count = 1;
    a.min = a.mean = a.max = std::move(values);
    return a;
}

// The same value, NaN for NaN, within half a step of the column's resolution otherwise (exactly
// for values kept whole).
bool sameValue(double expected, double actual, int column) {
    // NaN equals nothing, itself included, so it has to be settled before the numeric comparisons.
    if (std::isnan(expected) || std::isnan(actual))
        return std::isnan(expected) && std::isnan(actual);
    // Infinities must be caught here, since infinity minus infinity is NaN and would fail the
    // tolerance test. From 2^53 on, a double can no longer hold every integer, so a scaled value
    // that large must come back exactly.
    if (!std::isfinite(expected) || std::abs(expected * columnScale(column)) >= 9007199254740992.0)
        return expected == actual;
    // The relative term leaves room for floating-point error when the rounding lands right on half
    // a step; for 53.2 it adds only about 5e-11.
    return std::abs(expected - actual) <= 0.5 / columnScale(column) + 1e-12 * std::abs(expected);
}

// Returns an empty string when the rows agree, otherwise a message about the first difference,
// with the actual figures before the expected ones.
QString compare(const std::vector<Aggregate>& expected, const std::vector<Aggregate>& actual,
                bool aggregates) {
    if (expected.size() != actual.size())
        return QStringLiteral("%1 rows instead of %2").arg(actual.size()).arg(expected.size());
    for (size_t r = 0; r < expected.size(); ++r) {
        const Aggregate& e = expected[r];
        const Aggregate& a = actual[r];
        // Without aggregates every row has to read back with count 1. The width is checked here
        // because the column loop indexes both rows by it.
        if (e.time != a.time || (aggregates ? e.count : 1) != a.count || e.mean.size() != a.mean.size())
            return QStringLiteral("row %1: time %2 count %3 width %4")
                .arg(r)
                .arg(a.time)
                .arg(a.count)
                .arg(a.mean.size());
        for (size_t c = 0; c < e.mean.size(); ++c) {
            // For plain samples only the mean is held against the expected value; min has to
            // repeat the mean that was read back, exactly or as NaN.
            const bool same =
                sameValue(e.mean[c], a.mean[c], int(c)) &&
                (aggregates ? sameValue(e.min[c], a.min[c], int(c)) && sameValue(e.max[c], a.max[c], int(c))
                            : a.min[c] == a.mean[c] || (std::isnan(a.min[c]) && std::isnan(a.mean[c])));
            if (!same)
                return QStringLiteral("row %1 column %2: %3/%4/%5 for %6/%7/%8")
                    .arg(r)
                    .arg(c)
                    .arg(a.min[c])
                    .arg(a.mean[c])
                    .arg(a.max[c])
                    .arg(e.min[c])
                    .arg(e.mean[c])
                    .arg(e.max[c]);
        }
    }
    return {};
}

struct CodecCase {
    std::vector<Aggregate> rows;
    bool aggregates = false;
};

} // namespace

// Lets Qt Test carry the struct in a data column. The macro specialises a Qt template, so it must
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(CodecCase)

class TestSampleCodec : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs this with roundTrip() by the _data suffix and runs that test once per row
    // added here.
    void roundTrip_data() {
        QTest::addColumn<CodecCase>("c");
        QTest::newRow("no rows") << CodecCase{{}, false};
        QTest::newRow("one sample, every figure and two cells")
            << CodecCase{{sampleRow(kBase + 3, {55.5, 53.21, -4.5, -239.4, 21.3, 22.5, 30.1, 3.301, 3.299})}};
        QTest::newRow("missing figures and a cell gap")
            << CodecCase{{sampleRow(kBase, {kNaN, 53.2, kNaN, kNaN, kNaN, kNaN, kNaN, 3.3, kNaN, 3.31}),
                          sampleRow(kBase + 4, {50, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN})}};
        // The reply's "no value" marker, infinities and numbers beyond the resolution's range are
        // kept whole, and the integers after them still read right.
        QTest::newRow("values kept whole")
            << CodecCase{{sampleRow(kBase, {2147483647.0, 53.2, 2147483647.0,
                                            std::numeric_limits<double>::infinity(), -1e300, 1e-300, 0, 3.3}),
                          sampleRow(kBase + 4, {57, 53.21, -std::numeric_limits<double>::infinity(), 1e16,
                                                21.0, 22.0, 23.0, 3.301})}};
        // Offsets from the base run +10, -5000, -5000 and +400 days, so the steps between rows are
        // negative, zero and large.
        QTest::newRow("times out of order, equal and before the base")
            << CodecCase{{sampleRow(kBase + 10, {1}), sampleRow(kBase - 5000, {2}),
                          sampleRow(kBase - 5000, {3}), sampleRow(kBase + 86400 * 400, {4})}};
        // Widths go 39, 2, 23: columns end and start again within one block.
        QTest::newRow("rows of different widths")
            << CodecCase{{sampleRow(kBase, std::vector<double>(7 + 32, 3.3)), sampleRow(kBase + 4, {1, 2}),
                          sampleRow(kBase + 8, std::vector<double>(7 + 16, -3.3))}};
        {
            Aggregate a = sampleRow(kBase, {50, 53.2, -4.5, -239.4, 21, 22, 30, 3.3});
            a.count = 15;
            a.min = {49, 53.1, -5.5, -250, 20.5, 21.9, 29.9, 3.29};
            // The missing maximum sits beside a mean of 30 and a minimum of 29.9, so each of the
            // three must keep its own gaps.
            a.max = {51, 53.3, -3.5, -200, 21.5, 22.1, kNaN, 3.31};
            Aggregate b = a;
            b.time += 60;
            b.count = 0;
            // 23.333... has no finite decimal form, so it has to be rounded. It also lies below
            // the row's minimum of 49: packing may not rely on min <= mean <= max.
            b.mean[0] = 70.0 / 3;
            QTest::newRow("aggregates with counts, extremes and means") << CodecCase{{a, b}, true};
        }
        {
            // A long noisy block: both column modes, big and small steps.
            CodecCase c;
            // A fixed seed gives the same rows on every run, so a failure can be repeated.
            QRandomGenerator random(7);
            double soc = 50, cell = 3.3;
            for (int i = 0; i < 900; ++i) {
                soc += random.bounded(3) - 1;
                cell += (random.bounded(5) - 2) * 0.001;
                std::vector<double> v{
                    soc,  52 + soc / 50, 20 * std::sin(i / 50.0), random.bounded(10000.0) - 5000,
                    21.5, 22.5,          i % 7 ? 30.0 : kNaN};
                for (int k = 0; k < 16; ++k)
                    v.push_back(cell + 0.001 * (k % 3));
                // Every tenth row comes a second late, so the usual spacing of 4 s is broken by a
                // 5 and a 3.
                c.rows.push_back(sampleRow(kBase + 4 * i + (i % 10 == 0), v));
            }
            // The row stores a copy of the case, so the changes below don't reach it.
            QTest::newRow("an hour of noisy samples") << c;
            c.aggregates = true;
            for (Aggregate& a : c.rows) {
                a.count = 15;
                for (double& v : a.min)
                    v -= 0.0123;
                for (double& v : a.max)
                    v += 0.0456;
            }
            QTest::newRow("an hour of noisy aggregates") << c;
        }
    }

    void roundTrip() {
        QFETCH(CodecCase, c);
        const QByteArray blob = packRows(c.rows, kBase, c.aggregates);
        const Result<std::vector<Aggregate>> back = unpackRows(blob, kBase);
        // error() is asked for only on failure, and a failed check leaves the test, so the result
        // is dereferenced below only when it holds rows.
        QVERIFY2(back, qPrintable(back ? QString() : back.error()));
        const QString difference = compare(c.rows, *back, c.aggregates);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        // What was read packs to the same bytes again: nothing drifts when a block is rewritten.
        QCOMPARE(packRows(*back, kBase, c.aggregates), blob);
    }

    // An hour of samples at the BMS's resolution takes a small fraction of the 8 bytes per value
    // that doubles would.
    void packsSmall() {
        std::vector<Aggregate> rows;
        QRandomGenerator random(3);
        for (int i = 0; i < 900; ++i) {
            // The integer division holds the first figure still for 100 rows at a time, from 50 up
            // to 58.
            std::vector<double> v{double(50 + i / 100),
                                  53.0 + random.bounded(3) * 0.01,
                                  -4.5 + random.bounded(50) * 0.01,
                                  -239.4 + random.bounded(30) * 0.1,
                                  21.5,
                                  22.5,
                                  30.1};
            for (int k = 0; k < 16; ++k)
                v.push_back(3.3 + random.bounded(3) * 0.001);
            rows.push_back(sampleRow(kBase + 4 * i, v));
        }
        const QByteArray blob = packRows(rows, kBase, false);
        // Each row has 7 figures and 16 cells, 23 values, so the limit of 20,700 bytes is one byte
        // per value.
        QVERIFY2(blob.size() < 900 * 23, qPrintable(QString::number(blob.size())));
    }

    // A damaged block is refused (or reads as some rows), never a crash, a hang or a huge
    // allocation: every truncation and single-byte change of a real block.
    void damagedBlocks() {
        std::vector<Aggregate> rows;
        for (int i = 0; i < 40; ++i) {
            Aggregate a =
                sampleRow(kBase + 60 * i, {double(i), 53.2, -4.5, kNaN, 21, 22, 2147483647.0, 3.3, 3.31});
            a.count = i;
            rows.push_back(a);
        }
        for (const bool aggregates : {false, true}) {
            const QByteArray blob = packRows(rows, kBase, aggregates);
            // Every proper prefix, the empty one included, must be refused outright.
            for (qsizetype n = 0; n < blob.size(); ++n)
                QVERIFY(!unpackRows(blob.left(n), kBase));
            for (qsizetype i = 0; i < blob.size(); ++i) {
                // Flips the lowest bit, the highest bit or all eight; XOR with a nonzero mask
                // always changes the byte. The result is ignored because an altered block may
                // still decode, so the test here is that the call returns.
                for (const char flip : {char(0x01), char(0x80), char(0xff)}) {
                    QByteArray bad = blob;
                    bad[i] = char(bad[i] ^ flip);
                    (void)unpackRows(bad, kBase);
                }
            }
        }
        // A deflated body that claims to inflate to gigabytes.
        QByteArray huge("\x01\x01\x7f\xff\xff\xff\x78\x9c", 8);
        QVERIFY(!unpackRows(huge, kBase));
        // The length is passed explicitly because the bytes include zeros, at which a plain C
        // string would end.
        QVERIFY(!unpackRows(QByteArray("\x02\x00\x00", 3), kBase)); // an unknown format
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc include must follow
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSampleCodec)
#include "test_sample_codec.moc"
