#pragma once

#include "core/history/history_store.h"

#include <QByteArray>
#include <vector>

namespace history {

// Packs the rows of one block of history into a compact blob and back.
//
// Values are kept column by column as integers at a fixed resolution finer than the BMS reports
// (state of charge, voltage and current to a thousandth, power and temperatures to a hundredth,
// cells to a tenth of a millivolt), each column as differences from the row before or as
// differences of those differences (whichever is smaller for that column), as variable-length
// integers, and the whole deflated. A reading changes little from one poll to the next, so most
// values take a few bits. A value that is not finite or too large for that resolution is kept
// whole; NaN (no value) is kept as such. Times are whole seconds, as differences from `base`.
//
// `aggregates`: rows carry their count, minimum, mean and maximum; otherwise each row is one
// sample (count 1, minimum and maximum equal to the mean) and only the mean is stored.
QByteArray packRows(const std::vector<Aggregate>& rows, qint64 base, bool aggregates);

// Reads a blob packRows wrote; a damaged blob is an error, never a crash or a huge allocation.
Result<std::vector<Aggregate>> unpackRows(const QByteArray& blob, qint64 base);

// The resolution values of column `index` are kept at (values per unit).
double columnScale(int index);

} // namespace history
