#pragma once

// Screen readers reach the dashboard's drawn figures by what they show: a gauge is a level
// with its name ("State of charge 55%") and its value (55, "55%"), a set of figure rows is a
// group of one text per row, named by its label with the row's value as its value. Installed
// once per process by the widgets that need it.
void installDashboardAccessibility();
