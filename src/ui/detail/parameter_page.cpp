/*
 * Shows a spinner page or a scrolling list of cards, depending on what the state reports. The
 * state's changed() requests a deferred redraw, while the constructor and redrawNow() call
 * redraw() directly. redraw() compares the set of rows with the one last built: if it differs,
 * rebuild() makes new widgets, and in either case the current values are then written into the
 * rows. An ordinary value update thus keeps the widgets.
 */
#include "ui/detail/parameter_page.h"

#include "core/detail/parameter_format.h"
#include "core/detail/parameter_page_state.h"
#include "core/platform/navigator.h"
#include "ui/app/app_bar.h"
#include "ui/app/busy_indicator.h"
#include "ui/app/icons.h"
#include "ui/detail/detail_widgets.h"
#include "ui/widgets/dashboard_colors.h"

#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int kColumnWidth = 640;

// The normal rank gives an invalid colour, which ValueRow::setValueColor() takes as a request for
// the row's usual text colour.
QColor rankColor(detail::ResistanceRank rank) {
    switch (rank) {
    case detail::ResistanceRank::lowest:
        return QColor::fromRgba(dashboardColors::kRed);
    case detail::ResistanceRank::highest:
        return QColor::fromRgba(dashboardColors::kGreen);
    case detail::ResistanceRank::normal:
        break;
    }
    return {};
}
} // namespace

ParameterPage::ParameterPage(ParameterPageState* state, Navigator& navigator, QWidget* parent)
    : QWidget(parent), m_state(state), m_pages(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("ParameterPage"));
    setWindowTitle(QStringLiteral("Parameters"));
    // As a child the state is deleted with the page, so the plain pointer stays valid for the
    // page's lifetime.
    m_state->setParent(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(AppBar::withWayBack(QStringLiteral("Parameters"), navigator, this));
    layout->addWidget(m_pages, 1);

    m_spinnerPage = BusyIndicator::loadingPage(QStringLiteral("ParametersLoading"), m_pages);
    m_pages->addWidget(m_spinnerPage);

    m_listPage = new QScrollArea(m_pages);
    m_listPage->setObjectName(QStringLiteral("ParametersList"));
    m_listPage->setWidgetResizable(true);
    m_listPage->setFrameShape(QFrame::NoFrame);
    m_pages->addWidget(m_listPage);

    connect(m_state, &ParameterPageState::changed, this, [this] { m_redraw.request(); });
    // Started after the connection is made, so a change signalled during start() is not missed.
    // The direct redraw() then gives the page its first contents.
    m_state->start();
    redraw();
}

ParameterPage::~ParameterPage() = default;

void ParameterPage::redrawNow() {
    redraw();
}

// The lists hold bare pointers into the old content, so they are emptied before setWidget()
// deletes it. Rows are appended in the order of groups and their rows, which redraw() walks again
// to find them by index. Descriptions are set here alone; values are refreshed by redraw().
void ParameterPage::rebuild(const QStringList& shape) {
    m_shape = shape;
    m_rows.clear();
    m_resistanceRows.clear();
    m_noResistance = nullptr;
    auto* outer = new QWidget;
    auto* outerLayout = new QHBoxLayout(outer);
    outerLayout->setContentsMargins(12, 12, 12, 16);
    auto* column = new QWidget(outer);
    column->setMaximumWidth(kColumnWidth);
    outerLayout->addWidget(column);
    auto* col = new QVBoxLayout(column);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);

    const detail::ParameterSet& parameters = m_state->parameters();
    for (const detail::ParameterGroup& group : detail::parameterGroups(parameters)) {
        auto* card = new SectionCard(group.title, column);
        // A title other than "Basic Settings" gets the advanced name.
        card->setObjectName(group.title == QLatin1String("Basic Settings")
                                ? QStringLiteral("BasicSettingsCard")
                                : QStringLiteral("AdvancedSettingsCard"));
        for (const detail::ParameterRow& r : group.rows) {
            auto* row = new ValueRow(false, card);
            row->setObjectName(QStringLiteral("Parameter_") + r.key);
            row->setTexts(r.label, r.value);
            row->setDescription(r.description);
            card->body()->addWidget(row);
            m_rows << row;
        }
        col->addWidget(card);
    }
    const QList<detail::ResistanceRow> resistances = detail::resistanceRows(parameters);
    // Without resistances m_resistanceRows stays empty, which matches the zero turns of redraw()'s
    // loop.
    if (resistances.isEmpty()) {
        auto* card = new SectionCard(QString(), column);
        card->setObjectName(QStringLiteral("ResistanceCard"));
        card->titleLabel()->hide();
        m_noResistance = new QLabel(QStringLiteral("No resistance data."), card);
        m_noResistance->setAlignment(Qt::AlignCenter);
        card->body()->addWidget(m_noResistance);
        col->addWidget(card);
    } else {
        auto* card = new SectionCard(QStringLiteral("Cell Resistances"), column);
        card->setObjectName(QStringLiteral("ResistanceCard"));
        for (qsizetype i = 0; i < resistances.size(); ++i) {
            auto* row = new ValueRow(false, card);
            row->setObjectName(QStringLiteral("Resistance_%1").arg(i + 1));
            card->body()->addWidget(row);
            m_resistanceRows << row;
        }
        col->addWidget(card);
    }
    // The scroll area stretches its content to the viewport; this takes up the spare height and
    // keeps short cards at the top.
    col->addStretch(1);
    m_content = outer;
    m_listPage->setWidget(outer); // deletes the previous content
}

void ParameterPage::redraw() {
    m_redraw.done();
    // Returns before touching the rows, so a list built earlier can be used again when the spinner
    // goes.
    if (m_state->showsSpinner()) {
        m_pages->setCurrentWidget(m_spinnerPage);
        return;
    }
    const detail::ParameterSet& parameters = m_state->parameters();
    const QList<detail::ParameterGroup> groups = detail::parameterGroups(parameters);
    const QList<detail::ResistanceRow> resistances = detail::resistanceRows(parameters);
    // Row keys in order plus the number of resistances, without values: keys a and b with 16
    // resistances give "a", "b", "|resistances:16". Equal shapes mean the row lists have the
    // lengths that the indexing below needs.
    QStringList shape;
    for (const detail::ParameterGroup& group : groups)
        for (const detail::ParameterRow& r : group.rows)
            shape << r.key;
    shape << QStringLiteral("|resistances:%1").arg(resistances.size());
    if (!m_content || shape != m_shape)
        rebuild(shape);
    qsizetype i = 0;
    for (const detail::ParameterGroup& group : groups)
        for (const detail::ParameterRow& r : group.rows)
            m_rows.at(i++)->setTexts(r.label, r.value);
    for (qsizetype k = 0; k < resistances.size(); ++k) {
        ValueRow* row = m_resistanceRows.at(k);
        row->setTexts(resistances.at(k).label, resistances.at(k).value);
        // Set on each pass, since the lowest or highest cell may have moved and its old row must
        // lose the colour.
        row->setValueColor(rankColor(resistances.at(k).rank));
        // Comes after setTexts(), which writes its own accessible name when a text has changed.
        row->setAccessibleName(resistances.at(k).accessibleText());
    }
    m_pages->setCurrentWidget(m_listPage);
}
