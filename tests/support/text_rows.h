#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTest>
#include <initializer_list>
#include <span>

// A table of texts for a test's _data() function: QString columns, and one row a line, its name
// first and then one text per column. Spares a table of texts the `<<` chains that clang-format
// stacks one text a line. The column names must outlive the table (QTest keeps the pointers):
// pass literals.
//
//     const QStringList rows[] = {
//         {"bare host", "home.ddns.net", "http://home.ddns.net"},
//         {"port kept", "home:8080", "http://home:8080"},
//     };
//     addTextRows({"address", "expected"}, rows);
inline void addTextRows(std::initializer_list<const char*> columns, std::span<const QStringList> rows) {
    for (const char* column : columns)
        QTest::addColumn<QString>(column);
    for (const QStringList& row : rows) {
        const QByteArray name = row.value(0).toUtf8();
        if (row.size() != qsizetype(columns.size()) + 1)
            qFatal("Text row \"%s\" has %lld texts for %lld columns", name.constData(),
                   static_cast<long long>(row.size() - 1), static_cast<long long>(columns.size()));
        QTestData& data = QTest::newRow(name.constData());
        for (qsizetype i = 1; i < row.size(); ++i)
            data << row[i];
    }
}
