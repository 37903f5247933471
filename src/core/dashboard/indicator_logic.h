#pragma once

// Widget-free rules of the dashboard's drawn indicators: the colour bands of the
// state-of-charge gauges and of the power-flow strip, and the strip's animation timing.
namespace dashboard {

// Colour band of a state of charge. The widgets map each band to a colour.
enum class SocBand { grey, red, orange, lightGreen, green };

// Band of a radial gauge. The value is first limited to 0..100; grey when the battery is not
// connected (card) or there is no data (summary). A value that is not a number counts as 0.
SocBand gaugeBand(bool connectedOrHasData, double soc);

// Band of the power-flow strip and its battery icon: the value is not limited and the
// thresholds differ from the gauge's (20 and 35). A value that is not a number counts as 0.
SocBand stripBand(double soc);

// Animation period of the power-flow strip in milliseconds for a power in watts.
int mapPowerToDuration(double power);

// Where the strip's dot stands (0 = battery end, 1 = inverter end) for animation value t:
// discharging (current < 0) runs from the battery to the inverter, charging runs back.
double flowDotPosition(double t, double current);

// The strip shows its dot only while a current flows.
bool flowShowsDot(double current);

// The strip's animation repeats only with data and a current.
bool flowAnimates(bool hasData, double current);

// Whether new strip inputs restart the animation: the power or the data flag changed.
// A current change alone never does. Two powers that are both not a number are equal.
bool flowRestarts(double oldPower, bool oldHasData, double newPower, bool newHasData);

} // namespace dashboard
