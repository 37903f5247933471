#pragma once

#include <QWidget>

class QLabel;
struct DeploymentSettings;

// The body of the "About Us" panel: name and version, what the application does, attribution,
// licence link, disclaimer and the statement that it only displays data; below them, how this
// installation reaches the cloud server.
class AboutUsPanel final : public QWidget {
    Q_OBJECT
public:
    // The licence text the link opens.
    static const QString kLicenseUrl;

    explicit AboutUsPanel(const DeploymentSettings& deployment, QWidget* parent = nullptr);

    QString appVersionText() const { return m_appVersionText; }

private:
    void loadAppVersion();
    void launchUrl();

    QString m_appVersionText;
    QLabel* m_version;
};
