/*
 * Fills the About screen with one column of labels: the description, attribution, licence link,
 * disclaimer, liability notes and cloud access state. The constructor does nearly all the work,
 * with text() and headline() giving the labels a common look. Two parts go through methods:
 * loadAppVersion() fills the version label at the end, and launchUrl() opens the licence page when
 * the link is activated. The deployment settings are read during construction, so a later change
 * to them does not alter the labels.
 */
#include "ui/settings/about_us_panel.h"

#include "core/platform/deployment_settings.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

// Used both for the link's markup and by launchUrl(), so the two cannot drift apart. It is
// initialised at program start; static initialisers in other source files must not rely on it
// being ready.
const QString AboutUsPanel::kLicenseUrl = QStringLiteral("https://www.apache.org/licenses/LICENSE-2.0");

namespace {

QLabel* text(const QString& content, QWidget* parent) {
    auto* label = new QLabel(content, parent);
    label->setWordWrap(true);
    // Plain text keeps QLabel from guessing at markup. That matters for values that come from
    // settings, such as the cloud address: a "<" in them is shown as it is.
    label->setTextFormat(Qt::PlainText);
    label->setAccessibleName(content);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Starts from text(), so headlines also wrap and can be selected, then enlarges the font by a
// fifth: 10 points become 12.
QLabel* headline(const QString& content, QWidget* parent) {
    QLabel* label = text(content, parent);
    QFont f = label->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.2);
    label->setFont(f);
    return label;
}

} // namespace

AboutUsPanel::AboutUsPanel(const DeploymentSettings& deployment, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("AboutUsPanelContent"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 0, 4, 8);
    column->setSpacing(6);
    // Extra space before a heading, added to the column's normal spacing: 6 + 10 = 16 pixels,
    // against 6 between lines of the same section.
    const auto headingGap = [column] { column->addSpacing(10); };

    column->addWidget(headline(QStringLiteral("ZELVION Battery Monitor"), this));
    // Created empty to fix its place under the title; loadAppVersion() supplies the words.
    m_version = text(QString(), this);
    column->addWidget(m_version);
    column->addWidget(text(QStringLiteral("This application enables users to monitor lithium battery systems "
                                          "in real time using JK BMS connected "
                                          "via ESP32. It supports individual cell voltage tracking, "
                                          "charge/discharge power, State of Charge (SoC), "
                                          "and dynamic visual dashboards for up to four batteries."),
                           this));
    column->addWidget(text(
        QStringLiteral(
            "The system was customized using ESPHome YAML files and additional Arduino/ESP32 tools to extend "
            "configuration options like data refresh intervals and Wi-Fi behavior. However, the core logic "
            "from the "
            "original open-source integration was not modified."),
        this));
    headingGap();
    column->addWidget(headline(QStringLiteral("Open Source Attribution"), this));
    column->addWidget(text(
        QStringLiteral(
            "This application uses code from the open-source ESPHome JK BMS integration (esphome-jk-bms) by "
            "Sebastian Muszynski (syssi)."),
        this));
    headingGap();
    column->addWidget(headline(QStringLiteral("License: Apache License 2.0"), this));
    // Built by hand and not with text(), because the link needs rich text and different
    // interaction flags.
    auto* link = new QLabel(this);
    const QString linkText = QStringLiteral("View Apache License 2.0");
    // Both values go in with a single arg() call, so a percent sequence inside the address would
    // not be taken for a placeholder.
    link->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(kLicenseUrl, linkText));
    link->setTextFormat(Qt::RichText);
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // With external links off, QLabel emits linkActivated instead of opening the address itself,
    // and launchUrl() depends on that signal.
    link->setOpenExternalLinks(false);
    link->setAccessibleName(linkText);
    link->setCursor(Qt::PointingHandCursor);
    // Strong focus lets the Tab key reach the link, so it can be activated without a mouse.
    link->setFocusPolicy(Qt::StrongFocus);
    // The address carried by the signal is dropped; launchUrl() uses the constant.
    connect(link, &QLabel::linkActivated, this, [this] { launchUrl(); });
    column->addWidget(link);
    headingGap();
    column->addWidget(headline(QStringLiteral("Disclaimer"), this));
    QLabel* disclaimer =
        text(QStringLiteral("This app is an independent project and is not affiliated with or "
                            "endorsed by the original author of esphome-jk-bms."),
             this);
    // font() gives read access only, so a copy is changed and set back. This leaves the other
    // labels upright; the promise below is handled in the same way.
    QFont italic = disclaimer->font();
    italic.setItalic(true);
    disclaimer->setFont(italic);
    column->addWidget(disclaimer);
    headingGap();
    column->addWidget(headline(QStringLiteral("Responsibility & Liability"), this));
    QLabel* promise =
        text(QStringLiteral("\u2022 Our app will NOT and DEFINITELY NOT alter any parameters inside "
                            "the BMS; we only DISPLAY the data."),
             this);
    QFont strong = promise->font();
    strong.setBold(true);
    strong.setUnderline(true);
    promise->setFont(strong);
    column->addWidget(promise);
    column->addWidget(
        text(QStringLiteral("\u2022 We retrieve and display telemetry data only; we do not control "
                            "charging, balancing, or safety functions."),
             this));
    column->addWidget(
        text(QStringLiteral("\u2022 We do not guarantee data accuracy and are not liable for any "
                            "damage, loss, or injury resulting from its use."),
             this));
    column->addWidget(
        text(QStringLiteral("\u2022 Always rely on your BMS and hardware safety features for critical "
                            "decisions."),
             this));

    headingGap();
    column->addWidget(headline(QStringLiteral("Cloud Access"), this));
    column->addWidget(text(QStringLiteral("Cloud server: %1").arg(deployment.cloudUrl), this));
    // The notice appears only when the token is empty. It has an object name of its own, so it can
    // be found among the otherwise unnamed labels.
    if (deployment.serverToken.isEmpty()) {
        QLabel* missing =
            text(QStringLiteral(
                     "Cloud access is not configured: this installation has no server access token, so "
                     "batteries cannot be read or validated through the cloud server. Put the key "
                     "serverToken in the [deployment] group of ~/.config/Zelvion/zelvion-bms-monitor.conf "
                     "(this user) or /etc/xdg/Zelvion/zelvion-bms-monitor.conf (every user)."),
                 this);
        missing->setObjectName(QStringLiteral("CloudAccessMissing"));
        // Changing the label's own palette recolours this notice and leaves the rest of the column
        // in the normal text colour.
        QPalette p = missing->palette();
        p.setColor(QPalette::WindowText, QColor(0xF5, 0x7C, 0x00));
        missing->setPalette(p);
        column->addWidget(missing);
    }

    // Must come after m_version has been created, since it writes to that label.
    loadAppVersion();
}

// Keeps the bare version in m_appVersionText and puts the prefix on the label alone: "1.2.0" is
// stored as such and shown as "Version: 1.2.0".
void AboutUsPanel::loadAppVersion() {
    // The version is compiled in, so the lookup cannot fail; an empty one leaves "Loading...".
    m_appVersionText = QCoreApplication::applicationVersion();
    const QString shown = m_appVersionText.isEmpty() ? QStringLiteral("Loading...") : m_appVersionText;
    m_version->setText(QStringLiteral("Version: %1").arg(shown));
    // text() named this label after its initial empty content, so the accessible name has to be
    // set again whenever the words change.
    m_version->setAccessibleName(m_version->text());
}

void AboutUsPanel::launchUrl() {
    const QUrl url(kLicenseUrl);
    // An address that QUrl cannot parse is ignored, and a click then does nothing.
    if (url.isValid())
        QDesktopServices::openUrl(url);
}
