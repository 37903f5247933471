// The floor for the start-up and idle measurements: an empty QWidget of the dashboard's size
// (1100x900), linked against Qt Widgets alone, so that it pays for none of the application's
// libraries. `--text`: the same window with one label (what any window that shows text pays for
// fonts). With ZELVION_REPORT_FIRST_FRAME set it reports its first frame as the application does
// (src/app/first_frame_report.h, compiled in) and exits; otherwise it runs until killed.
#include "app/first_frame_report.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char* argv[]) {
    bool text = false;
    for (int i = 1; i < argc; ++i)
        text |= QByteArray(argv[i]) == "--text";
    QApplication app(argc, argv);
    QWidget window;
    if (text) {
        auto* label = new QLabel(QStringLiteral("Zelvion-BMS Monitor"), &window);
        label->move(20, 20);
    }
    window.setWindowTitle(QStringLiteral("bare"));
    window.resize(1100, 900); // the dashboard's size, so both have the same backing store
    app::reportFirstFrameIfAsked(&window);
    window.show();
    return app.exec();
}
