/*
 * Checks that TableExport writes a Qt table model to a file: a small fixed model supplies titles
 * and rows, and each test writes it into a temporary directory and compares the file's exact
 * bytes.
 */
#include "core/TableExport.h"

#include "TempStore.h"

#include <QAbstractTableModel>
#include <gtest/gtest.h>

namespace kp {
namespace {

// Two columns of fixed texts, as a page's table shows them.
class FixedTable final : public QAbstractTableModel {
public:
    FixedTable(QStringList titles, std::vector<QStringList> rows)
        : titles_(std::move(titles)), rows_(std::move(rows)) {}
    // Only the root has rows; any valid parent gets 0, so the model is a flat table.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(titles_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid()) {
            return {};
        }
        return rows_.at(static_cast<std::size_t>(index.row())).at(index.column());
    }
    // Only horizontal display headers have text, taken from titles_ by section.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        return orientation == Qt::Horizontal && role == Qt::DisplayRole ? QVariant(titles_.at(section))
                                                                        : QVariant();
    }

private:
    QStringList titles_;
    std::vector<QStringList> rows_;
};

// One static table shared by both tests; its cells cover a comma, inner quotes, a line feed and a
// cell needing no quoting.
const FixedTable& sample() {
    static const FixedTable table(
        {QStringLiteral("Date"), QStringLiteral("Message, text")},
        {{QStringLiteral("Dec 7, 2026, 12:00:00\u202fPM"), QStringLiteral("disk, full")},
         {QStringLiteral("12/7/26"), QStringLiteral("say \"hi\"")},
         {QStringLiteral("12/8/26"), QStringLiteral("two\nlines")},
         {QStringLiteral("12/9/26"), QStringLiteral("plain")}});
    return table;
}

TEST(TableExport, CsvQuotesCellsThatHoldACommaAQuoteOrALineBreak) {
    testing::TempStore dir;
    // Even with an upper-case extension the output is comma-separated: cells holding a comma,
    // quote or line feed are quoted and inner quotes doubled, so say "hi" becomes "say ""hi""".
    ASSERT_TRUE(TableExport::writeAll(sample(), QString::fromStdString(dir.file("table.CSV"))));
    EXPECT_EQ(dir.read("table.CSV"), "Date,\"Message, text\"\n"
                                     "\"Dec 7, 2026, 12:00:00\u202fPM\",\"disk, full\"\n"
                                     "12/7/26,\"say \"\"hi\"\"\"\n"
                                     "12/8/26,\"two\nlines\"\n"
                                     "12/9/26,plain\n");
}

TEST(TableExport, TxtKeepsCellsAsShownBetweenTabs) {
    testing::TempStore dir;
    // Only rows 1 and 2 follow the header, and cells stay as shown, so the quotes and the line
    // feed are written unchanged.
    ASSERT_TRUE(TableExport::write(sample(), {{1, 2}}, QString::fromStdString(dir.file("table.txt"))));
    EXPECT_EQ(dir.read("table.txt"), "Date\tMessage, text\n"
                                     "12/7/26\tsay \"hi\"\n"
                                     "12/8/26\ttwo\nlines\n");
}

} // namespace
} // namespace kp
