#pragma once

#include <QJsonObject>
#include <QLatin1String>
#include <QList>
#include <QString>
#include <span>

namespace outputs {

// How one figure of the figure map is described to the tools outside: its label, its unit and,
// for Home Assistant, its device class and state class (empty: none), and the name of its
// Prometheus gauge family. Prometheus wants base units: where the figure's unit is not one, the
// gauge carries the figure times `metricScale`, in `metricUnit`.
struct FigureInfo {
    QLatin1String key;
    QLatin1String label;
    QLatin1String unit;
    QLatin1String deviceClass;
    QLatin1String stateClass;
    QLatin1String metricName;
    QLatin1String metricUnit = QLatin1String(); // empty: `unit`
    double metricScale = 1;
};

// Every figure the outputs hand on, in the order a tool lists them. Cell voltages
// (`cell_voltage_<n>`) have a family of their own.
std::span<const FigureInfo> figureCatalog();

// The cells of a figure map: `cell_count` voltages `cell_voltage_1` ...; a cell whose voltage
// is missing or not a number is left out.
struct CellVoltage {
    int number = 0;
    double volts = 0;
};
QList<CellVoltage> cellVoltages(const QJsonObject& figures);

// The code as it may stand in an MQTT topic or an identifier: letters, digits, '-' and '_'
// kept, anything else (a '/', '+' or '#' would change the topic's meaning) replaced by '_'.
QString topicSafe(const QString& text);

} // namespace outputs
