#pragma once

#include <QWidget>

class Navigator;

// A screen that is not built yet: an app bar with a way back and a short note.
class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    PlaceholderPage(const QString& title, const QString& note, Navigator& navigator,
                    QWidget* parent = nullptr);
};
