/*
 * Holds the tuning chart's four line series and its paired point lists, and writes them as
 * tab-separated text. SetLines and ClearPairs each replace one part and leave the other. AddPair
 * appends to both lists together, so entry i of each comes from one record.
 */
#include "panel/core/PlotData.h"

#include <algorithm>
#include <utility>

namespace {

void AddNumber(std::string& text, long double value) {
    text += FloatToTextF(2, value);
}

} // namespace

void TPlotData::SetLines(TLines groups) {
    lines = std::move(groups);
}

void TPlotData::ClearPairs() {
    FreeObjectsAndClear(referencePoints);
    FreeObjectsAndClear(motorPoints);
}

void TPlotData::AddPair(const TExtendedPoint& reference, const TExtendedPoint& motor) {
    referencePoints.push_back(std::make_unique<TExtendedPointClass>());
    referencePoints.back()->Point = reference;
    motorPoints.push_back(std::make_unique<TExtendedPointClass>());
    motorPoints.back()->Point = motor;
}

std::string TPlotData::ExportText() const {
    return PlotDataText(lines, referencePoints, motorPoints);
}

std::string PlotDataText(const std::array<TPlotSeries, 4>& lines, const TPlotPoints& reference,
                         const TPlotPoints& motor) {
    // Rows run to the longest series; a shorter one leaves its two columns empty in later rows,
    // keeping the others aligned.
    size_t rows = 0;
    for (const TPlotSeries& series : lines)
        rows = std::max(rows, series.size());
    std::string text;
    // Reserves about 24 chars per number, plus room for the headings.
    text.reserve((rows * 4 + reference.size() * 2) * 24 + 64);
    for (size_t i = 0; i < rows; ++i) {
        for (const TPlotSeries& series : lines) {
            if (i < series.size()) {
                AddNumber(text, series[i].X);
                text += '\t';
                AddNumber(text, series[i].Y);
            } else {
                text += '\t';
            }
            text += '\t';
        }
        text += "\r\n";
    }
    text += "\r\nExtended Points not sorted\r\n";
    text += "xr\tyr\txs\tys\r\n";
    // Stops at the shorter list, so entries beyond it in the longer one are not written.
    for (size_t i = 0; i < reference.size() && i < motor.size(); ++i) {
        const TExtendedPoint& r = reference[i]->Point;
        const TExtendedPoint& m = motor[i]->Point;
        AddNumber(text, r.X);
        text += '\t';
        AddNumber(text, r.Y);
        text += '\t';
        AddNumber(text, m.X);
        text += '\t';
        AddNumber(text, m.Y);
        text += "\r\n";
    }
    return text;
}
