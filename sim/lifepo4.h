#pragma once

namespace zsim {

// Resting (open-circuit) voltage of one LiFePO4 cell at a state of charge in percent: the long
// flat plateau around 3.3 V with the steep knees below 10 % and above 95 %. Values outside
// 0..100 are clamped.
double lifepo4OpenCircuitVoltage(double stateOfChargePercent);

} // namespace zsim
