// A window for idle measurements of the battery detail page. `--bare`: an empty QWidget of the
// page's size (560x1000). Default: the detail page of the first battery of the simulator given by
// `--cloud URL --token T` (a zelvion-sim process; without `--cloud`, an in-process simulator),
// with its cell grid expanded, polling every 5 seconds. Log lines are dropped. Runs until killed.
#include "bench_world.h"
#include "core/detail/battery_detail_page_state.h"
#include "ui/app/theme.h"
#include "ui/detail/battery_detail_page.h"
#include "ui/detail/detail_widgets.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>

namespace {
constexpr int kWidth = 560;
constexpr int kHeight = 1000;

int runBare(QApplication& app) {
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.resize(kWidth, kHeight);
    window.show();
    return app.exec();
}

int runDetail(QApplication& app, const QString& cloud, const QString& token) {
    std::unique_ptr<BenchWorld> owned =
        cloud.isEmpty() ? std::make_unique<BenchWorld>(1) : std::make_unique<BenchWorld>(1, cloud, token);
    if (!owned->ok) {
        std::fprintf(stderr, "simulator did not start: %s\n", qPrintable(owned->error));
        return 1;
    }
    QApplication::setPalette(appTheme::palette(false));
    BatteryDetailPage page(new BatteryDetailPageState(owned->services(), 0));
    page.resize(kWidth, kHeight);
    page.show();
    // Open the cell grid once the first figures are drawn, so every tile counts.
    QTimer::singleShot(2000, &page, [&page] {
        if (auto* cells = page.findChild<CellGridSection*>())
            cells->setExpanded(true);
    });
    return app.exec();
}
} // namespace

int main(int argc, char* argv[]) {
    bool bare = false;
    QString cloud;
    QString token;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "--cloud" && i + 1 < argc)
            cloud = QString::fromLocal8Bit(argv[++i]);
        else if (a == "--token" && i + 1 < argc)
            token = QString::fromLocal8Bit(argv[++i]);
        bare |= a == "--bare";
    }
    silenceLogs();
    QApplication app(argc, argv);
    return bare ? runBare(app) : runDetail(app, cloud, token);
}
