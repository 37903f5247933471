/*
 * Builds and runs the collapsible editor of one battery. Handlers change the editor's flags,
 * refresh() derives the title, badges, locks and button texts from those flags and the inputs, and
 * updateConfigAndNotifyParent() hands a complete record to the owner's callback. The code check
 * and the clear and delete questions are coroutines that may resume after the editor is gone, so
 * they hold a guarded pointer and test it before touching members. The owner sets the callbacks
 * after construction; a missing one is skipped.
 */
#include "ui/settings/battery_config_item_widget.h"

#include "core/platform/user_prompts.h"
#include "ui/settings/connection_method_section.h"
#include "ui/widgets/form_widgets.h"

#include <QCoro/QCoroSignal>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The grey grip of a collapsed editor, pressed to drag the battery to another place.
class DragGrip final : public QWidget {
public:
    // The grip handles no mouse events itself: the list watches it with an event filter and starts
    // the drag from there.
    explicit DragGrip(QWidget* parent) : QWidget(parent) {
        setFixedSize(20, 24);
        setCursor(Qt::OpenHandCursor);
        setToolTip(QStringLiteral("drag to reorder"));
        setAccessibleName(toolTip());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(palette().color(QPalette::PlaceholderText));
        // Six dots in two columns and three rows, centred in the 20 by 24 box: x is 6.5 or 13.5,
        // around 10, and y is 6, 12 or 18, around 12.
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 2; ++col)
                p.drawEllipse(QPointF(6.5 + col * 7, 6 + row * 6), 1.8, 1.8);
    }
};

// Settles a code check once: by its result or by the editor's time limit, whichever comes first.
class ValidationRace final : public QObject {
    Q_OBJECT
public:
    bool settled = false;
    bool result = false;
    bool timedOut = false;
    // The first caller wins and later ones are ignored. If the limit of 10000 ms calls
    // settle(false, true) and the check returns true at 12 seconds, settle(true, false) changes
    // nothing. The fields are written before done() because the waiting coroutine resumes on that
    // signal and reads them.
    void settle(bool value, bool late) {
        if (settled)
            return;
        settled = true;
        result = value;
        timedOut = late;
        Q_EMIT done();
    }
Q_SIGNALS:
    void done();
};

// Awaits the check and settles the race; the check goes on after the limit and still updates the
// settings screen's record.
QCoro::Task<> runCheck(std::shared_ptr<ValidationRace> race, BatteryConfigItemWidget::ValidateCode check,
                       QString code) {
    // The race, the callback and the code are by-value parameters, so they live in the coroutine
    // and stay valid even when the editor that started the check is destroyed meanwhile.
    const bool valid = co_await check(code);
    race->settle(valid, false);
}

struct ValidationOutcome {
    OutcomeIcon icon;
    QString text;
};

// What the user is told when a code check has settled.
ValidationOutcome validationOutcome(const ValidationRace& race) {
    if (race.result)
        return {OutcomeIcon::success, QStringLiteral("Code is correct.")};
    if (race.timedOut)
        return {OutcomeIcon::warning, QStringLiteral("No connection to server. Check internet or code.")};
    return {OutcomeIcon::failure, QStringLiteral("Code is wrong, please consult supplier.")};
}

} // namespace

// An editor starts open only for a blank entry: not saved, no code and no battery ID. A stored
// code counts as validated when isSaved is set, a stored battery ID counts as saved merely by not
// being empty.
BatteryConfigItemWidget::BatteryConfigItemWidget(const BatteryConfig& config, int index, UserPrompts& prompts,
                                                 QWidget* parent)
    : QWidget(parent), m_config(config), m_index(index), m_prompts(prompts),
      m_isCodeValidated(config.isSaved), m_isIdSaved(!config.batteryId.isEmpty()),
      m_isExpanded(!config.isSaved && config.uniqueCode.isEmpty() && config.batteryId.isEmpty()) {
    setObjectName(QStringLiteral("BatteryConfigItemWidget"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 6, 8, 6);
    column->setSpacing(0);
    buildTitleRow(column);
    m_body = new QWidget(this);
    column->addWidget(m_body);
    buildBody();
    m_uniqueCodeInput->setText(config.uniqueCode);
    m_batteryIdInput->setText(config.batteryId);
    refresh();

    if (m_isExpanded) {
        // The request waits for the event loop because nobody can be connected to the signal while
        // the constructor runs, and the editor has no place in the list yet. Passing `this` as
        // context cancels the call if the editor is destroyed first.
        QTimer::singleShot(0, this, [this] {
            if (m_hasScrolledIntoView || !isVisible())
                return;
            m_hasScrolledIntoView = true;
            Q_EMIT scrollIntoViewRequested(this);
        });
    }
}

BatteryConfigItemWidget::~BatteryConfigItemWidget() = default;

QWidget* BatteryConfigItemWidget::dragHandle() const {
    return m_handle;
}

// Only the stored record and the committed DNS address are taken over. The code and ID inputs and
// their flags stay as they are, so a redraw does not overwrite what the user is typing there.
void BatteryConfigItemWidget::setConfig(const BatteryConfig& config) {
    m_config = config;
    m_connection->setCommittedDnsUrl(config.dnsUrl);
}

// The grip, the title and the arrow that opens and closes the editor.
void BatteryConfigItemWidget::buildTitleRow(QVBoxLayout* column) {
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    m_handle = new DragGrip(this);
    titleRow->addWidget(m_handle);
    m_title = new QLabel(this);
    QFont f = m_title->font();
    f.setBold(true);
    m_title->setFont(f);
    m_title->setMinimumWidth(40);
    // With an Ignored width a long battery ID is cut off in the label instead of widening the
    // whole editor; the 40-pixel minimum keeps some of the title visible.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titleRow->addWidget(m_title, 1);
    m_arrow = new QToolButton(this);
    m_arrow->setAutoRaise(true);
    m_arrow->setCursor(Qt::PointingHandCursor);
    m_arrow->setIconSize(QSize(20, 20));
    connect(m_arrow, &QToolButton::clicked, this, [this] { setExpanded(!m_isExpanded); });
    titleRow->addWidget(m_arrow);
    column->addLayout(titleRow);
}

// The sections are built before their signals are connected, because the handlers and refresh()
// use widgets from all of them. The connection section reports two things: `changed` only redraws,
// while `committed` also sends the record to the owner.
void BatteryConfigItemWidget::buildBody() {
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(4, 8, 4, 8);
    column->setSpacing(8);
    buildCodeSection(column);
    column->addSpacing(4);
    buildIdSection(column);
    column->addSpacing(4);
    m_connection = new ConnectionMethodSection(m_config, m_prompts, m_body);
    column->addWidget(m_connection);
    QPushButton* deleteButton = buildDeleteRow(column);

    connectCodeControls();
    connectIdControls();
    connect(m_connection, &ConnectionMethodSection::changed, this, &BatteryConfigItemWidget::refresh);
    connect(m_connection, &ConnectionMethodSection::committed, this, [this] {
        refresh();
        updateConfigAndNotifyParent();
    });
    connect(deleteButton, &QPushButton::clicked, this, [this] { confirmDelete(); });

    QList<QWidget*> order{m_uniqueCodeInput, m_codeButton, m_clearButton, m_batteryIdInput, m_idButton};
    order << m_connection->focusOrder() << deleteButton;
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order.at(i - 1), order.at(i));
}

void BatteryConfigItemWidget::buildCodeSection(QVBoxLayout* column) {
    column->addWidget(settingsUi::heading(QStringLiteral("Battery Identification code"), m_body));
    auto* codeRow = new QHBoxLayout;
    m_uniqueCodeInput = settingsUi::fieldInput(QStringLiteral("Enter Battery code"), m_body);
    m_codeButton = settingsUi::fieldButton(QStringLiteral("Validate"), m_body);
    m_clearButton = settingsUi::fieldButton(QStringLiteral("Clear"), m_body, settingsUi::kRed);
    codeRow->addWidget(m_uniqueCodeInput, 1);
    codeRow->addWidget(m_codeButton);
    codeRow->addWidget(m_clearButton);
    column->addLayout(codeRow);
    m_codeValidated = new BadgeLine(BadgeLine::Kind::check, QStringLiteral("Code Validated"), m_body);
    m_codeNotValidated =
        new BadgeLine(BadgeLine::Kind::warning, QStringLiteral("Code not validated"), m_body);
    column->addWidget(m_codeValidated);
    column->addWidget(m_codeNotValidated);
}

void BatteryConfigItemWidget::buildIdSection(QVBoxLayout* column) {
    column->addWidget(settingsUi::heading(QStringLiteral("Battery ID (Optional)"), m_body));
    auto* idRow = new QHBoxLayout;
    m_batteryIdInput = settingsUi::fieldInput(QString(), m_body);
    m_idButton = settingsUi::fieldButton(QStringLiteral("Save"), m_body);
    idRow->addWidget(m_batteryIdInput, 1);
    idRow->addWidget(m_idButton);
    column->addLayout(idRow);
    m_idSaved = new BadgeLine(BadgeLine::Kind::check, QStringLiteral("ID Saved"), m_body);
    m_idRequires = new BadgeLine(BadgeLine::Kind::info,
                                 QStringLiteral("Requires Valid Code or Saved Custom DNS"), m_body);
    column->addWidget(m_idSaved);
    column->addWidget(m_idRequires);
}

QPushButton* BatteryConfigItemWidget::buildDeleteRow(QVBoxLayout* column) {
    column->addWidget(settingsUi::divider(m_body));
    auto* deleteRow = new QHBoxLayout;
    deleteRow->addStretch();
    QPushButton* deleteButton =
        settingsUi::fieldButton(QStringLiteral("Delete Battery"), m_body, settingsUi::kRed);
    deleteButton->setFlat(true);
    deleteRow->addWidget(deleteButton);
    column->addLayout(deleteRow);
    return deleteButton;
}

void BatteryConfigItemWidget::connectCodeControls() {
    // textEdited fires for typing, not for setText() or clear(). Emptying the field withdraws the
    // validation at once, but nothing is sent to the owner from here.
    connect(m_uniqueCodeInput, &QLineEdit::textEdited, this, [this] {
        if (m_uniqueCodeInput->text().trimmed().isEmpty() && m_isCodeValidated)
            m_isCodeValidated = false;
        refresh();
    });
    connect(m_codeButton, &QPushButton::clicked, this, &BatteryConfigItemWidget::editOrValidateCode);
    connect(m_uniqueCodeInput, &QLineEdit::returnPressed, m_codeButton, &QPushButton::click);
    connect(m_clearButton, &QPushButton::clicked, this, [this] { confirmClearUniqueCode(); });
}

void BatteryConfigItemWidget::connectIdControls() {
    connect(m_batteryIdInput, &QLineEdit::textEdited, this, [this] {
        if (m_batteryIdInput->text().trimmed().isEmpty() && m_isIdSaved)
            m_isIdSaved = false;
        refresh();
    });
    connect(m_idButton, &QPushButton::clicked, this, &BatteryConfigItemWidget::editOrSaveBatteryId);
    connect(m_batteryIdInput, &QLineEdit::returnPressed, this, [this] {
        if (m_idButton->isEnabled())
            m_idButton->click();
    });
}

// "Validate" checks the code; "Edit" unlocks a validated one.
void BatteryConfigItemWidget::editOrValidateCode() {
    if (!m_isCodeValidated || m_isEditingCode) {
        handleValidateUniqueCode();
        return;
    }
    // m_isCodeValidated stays true while the code is being edited, so the battery ID remains
    // available until the next check or an emptied field decides otherwise.
    m_isEditingCode = true;
    refresh();
    m_uniqueCodeInput->setFocus();
}

// "Save" keeps the ID; "Edit" unlocks a saved one.
void BatteryConfigItemWidget::editOrSaveBatteryId() {
    if (!m_isIdSaved || m_isEditingId) {
        handleSaveBatteryId();
        return;
    }
    m_isEditingId = true;
    refresh();
    m_batteryIdInput->setFocus();
}

void BatteryConfigItemWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette().color(QPalette::Mid), 1));
    p.setBrush(palette().color(QPalette::AlternateBase));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

// A palette change can arrive while the constructor is still building. m_connection stays null
// until every widget that refresh() touches exists, so it serves as the test.
void BatteryConfigItemWidget::changeEvent(QEvent* event) {
    // The arrow and the locked inputs are drawn from the palette.
    if (event->type() == QEvent::PaletteChange && m_connection)
        refresh();
    QWidget::changeEvent(event);
}

void BatteryConfigItemWidget::setIndex(int index) {
    if (index == m_index)
        return;
    m_index = index;
    refresh();
}

bool BatteryConfigItemWidget::canSetId() const {
    return m_isCodeValidated || m_connection->isDnsConfigSaved();
}

void BatteryConfigItemWidget::setExpanded(bool expanded) {
    m_isExpanded = expanded;
    refresh();
}

void BatteryConfigItemWidget::refresh() {
    refreshTitle();
    refreshCode();
    refreshId();
    m_connection->refresh();
}

void BatteryConfigItemWidget::refreshTitle() {
    // The index counts from 0 and the title from 1: index 0 with the saved ID Home reads "Battery
    // 1 - Home". While the ID is being edited the title shows the number alone, so half-typed text
    // does not appear in it.
    QString title = QStringLiteral("Battery %1").arg(m_index + 1);
    if (m_isIdSaved && !m_isEditingId)
        title += QStringLiteral(" - %1").arg(m_batteryIdInput->text().trimmed());
    m_title->setText(title);
    m_title->setAccessibleName(title);
    m_title->setToolTip(title);
    m_handle->setVisible(!m_isExpanded);
    m_arrow->setIcon(settingsUi::chevron(palette().color(QPalette::Text), m_isExpanded));
    // Both values go into one arg() call, so a percent sign with a digit in the battery ID is not
    // taken for a place marker.
    m_arrow->setToolTip(QStringLiteral("%1 %2").arg(
        m_isExpanded ? QStringLiteral("Collapse") : QStringLiteral("Expand"), title));
    m_arrow->setAccessibleName(m_arrow->toolTip());
    m_body->setVisible(m_isExpanded);
}

// Validated and not being edited locks the field and shows Edit, Clear and the check badge. Not
// validated shows Validate, with the warning badge once there is text. Editing shows Validate and
// neither badge.
void BatteryConfigItemWidget::refreshCode() {
    const bool codeLocked = m_isCodeValidated && !m_isEditingCode;
    m_uniqueCodeInput->setEnabled(!codeLocked);
    settingsUi::markLocked(m_uniqueCodeInput, codeLocked);
    m_uniqueCodeInput->setAccessibleName(QStringLiteral("Battery Identification code"));
    m_uniqueCodeInput->setAccessibleDescription(m_uniqueCodeInput->placeholderText());
    m_codeButton->setText(codeLocked ? QStringLiteral("Edit") : QStringLiteral("Validate"));
    m_codeButton->setAccessibleName(m_codeButton->text());
    m_clearButton->setVisible(codeLocked);
    m_codeValidated->setVisible(codeLocked);
    m_codeNotValidated->setVisible(!m_isCodeValidated && !m_uniqueCodeInput->text().trimmed().isEmpty() &&
                                   !m_isEditingCode);
}

// Two questions are kept apart: idAllowed says whether an ID may be entered at all, idLocked
// whether the present one is saved. The field opens only when it is allowed and not locked.
void BatteryConfigItemWidget::refreshId() {
    const bool idAllowed = canSetId();
    const bool idLocked = m_isIdSaved && !m_isEditingId;
    const QString idHint = idAllowed ? QStringLiteral("e.g., My Home Battery")
                                     : QStringLiteral("Validate Code or Save DNS to enable");
    m_batteryIdInput->setPlaceholderText(idHint);
    m_batteryIdInput->setAccessibleName(QStringLiteral("Battery ID (Optional)"));
    m_batteryIdInput->setAccessibleDescription(idHint);
    m_batteryIdInput->setEnabled(idAllowed && !idLocked);
    settingsUi::markLocked(m_batteryIdInput, idLocked);
    m_idButton->setText(idLocked ? QStringLiteral("Edit") : QStringLiteral("Save"));
    m_idButton->setAccessibleName(m_idButton->text());
    m_idButton->setEnabled(idLocked || !m_batteryIdInput->text().trimmed().isEmpty());
    m_idSaved->setVisible(idLocked);
    m_idRequires->setVisible(!idAllowed);
}

// The record is built fresh from the inputs and the connection section, with only the id taken
// from m_config. m_config itself is not changed here; it follows when the owner calls setConfig().
// isSaved stands for a validated code, not for a saved ID.
void BatteryConfigItemWidget::updateConfigAndNotifyParent() {
    BatteryConfig next;
    next.id = m_config.id;
    next.uniqueCode = m_uniqueCodeInput->text().trimmed();
    next.batteryId = m_batteryIdInput->text().trimmed();
    next.isSaved = m_isCodeValidated;
    next.connectionMethod = m_connection->method();
    next.dnsUrl = m_connection->dnsUrl();
    next.dnsSaved = m_connection->isDnsConfigSaved();
    if (m_onConfigChanged)
        m_onConfigChanged(next);
}

QCoro::Task<> BatteryConfigItemWidget::handleValidateUniqueCode() {
    const QString code = m_uniqueCodeInput->text().trimmed();
    if (code.isEmpty()) {
        m_prompts.showMessage(QStringLiteral("Battery code is required."));
        co_return;
    }
    if (!m_onValidateCode)
        co_return;
    // The editor may be deleted during any co_await below. `self` turns null then, and the prompts
    // are reached through a local reference because m_prompts is a member of the editor.
    QPointer<BatteryConfigItemWidget> self(this);
    UserPrompts& prompts = m_prompts;
    std::unique_ptr<ProgressDialog> progress =
        m_prompts.showProgress(QStringLiteral("Connecting to server\nChecking code\u2026"));
    auto race = std::make_shared<ValidationRace>();
    // The race is the timer's context, so the timer is dropped when the race is destroyed. The
    // plain pointer keeps the timer from holding the race alive for the whole limit.
    QTimer::singleShot(m_validationLimit, race.get(), [r = race.get()] { r->settle(false, true); });
    runCheck(race, m_onValidateCode, code);
    // A QCoro task starts running at once, so a check that needs no waiting has already emitted
    // done() here. Awaiting the signal then would never end, as the race settles only once.
    if (!race->settled)
        co_await qCoro(race.get(), &ValidationRace::done);
    progress.reset();
    const bool result = race->result;
    const ValidationOutcome outcome = validationOutcome(*race);
    if (!self)
        co_return;
    co_await prompts.inform(outcome.icon, outcome.text, QStringLiteral("OK"));
    if (!self)
        co_return;
    // The flags change only after the message has been answered. A wrong code and a timeout end
    // alike: not validated, with the field left open for another try, and the owner receives
    // isSaved as false.
    m_isCodeValidated = result;
    m_isEditingCode = !result;
    refresh();
    updateConfigAndNotifyParent();
}

void BatteryConfigItemWidget::handleSaveBatteryId() {
    const QString id = m_batteryIdInput->text().trimmed();
    if (!m_isCodeValidated && !m_connection->isDnsConfigSaved()) {
        m_prompts.showMessage(
            QStringLiteral("Please validate the Battery Code or save a Custom DNS URL first."),
            UserPrompts::kMessageDuration, MessageTone::alert);
        return;
    }
    if (id.isEmpty()) {
        m_prompts.showMessage(QStringLiteral("Battery ID cannot be empty."));
        return;
    }
    m_isIdSaved = true;
    m_isEditingId = false;
    refresh();
    // The reference is taken before the callback runs, so the final message reads no member after
    // the owner has reacted to the change.
    UserPrompts& prompts = m_prompts;
    updateConfigAndNotifyParent();
    prompts.showMessage(QStringLiteral("Battery ID saved."));
}

QCoro::Task<> BatteryConfigItemWidget::confirmClearUniqueCode() {
    QPointer<BatteryConfigItemWidget> self(this);
    const bool yes = co_await m_prompts.confirm(
        QStringLiteral("Clear Battery Code"),
        QStringLiteral("Clearing battery code will stop saving data to the server and disable historical "
                       "statistics.\n\nAre you sure?"),
        QStringLiteral("Yes, I'm sure"), QStringLiteral("Cancel"));
    if (yes && self)
        clearUniqueCode();
}

void BatteryConfigItemWidget::clearUniqueCode() {
    // The DNS state decides whether the battery ID survives. With a saved DNS address canSetId()
    // stays true and the ID is kept; without one the ID is cleared together with its flags.
    const bool dnsWasSaved = m_connection->isDnsConfigSaved();
    m_uniqueCodeInput->clear();
    m_isCodeValidated = false;
    m_isEditingCode = false;
    if (!dnsWasSaved) {
        m_batteryIdInput->clear();
        m_isIdSaved = false;
        m_isEditingId = false;
    }
    refresh();
    UserPrompts& prompts = m_prompts;
    updateConfigAndNotifyParent();
    prompts.showMessage(QStringLiteral("Battery code cleared."));
}

QCoro::Task<> BatteryConfigItemWidget::confirmDelete() {
    QPointer<BatteryConfigItemWidget> self(this);
    const bool yes = co_await m_prompts.confirm(
        QStringLiteral("Delete Battery"),
        QStringLiteral("Delete this battery configuration?\nThis action cannot be undone."),
        QStringLiteral("Delete"), QStringLiteral("Cancel"));
    // The deletion itself is the owner's work. The callback is the last step, so nothing here
    // touches the editor after it.
    if (yes && self && self->m_onDelete)
        self->m_onDelete();
}

#include "battery_config_item_widget.moc"
