/*
 * Shows a form for one notification rule and, below it, a card for each saved rule, both drawn
 * from NotificationAutomationState. User actions call the state, and its changed signal runs
 * redraw(), which writes the whole form and then lets redrawRules() rebuild the cards if their
 * content differs. Because redraws also happen while the user types, fields are written only when
 * their text differs, and signals are blocked where filling a widget would report a change. The
 * page tells the state when it closes, both on the way back and on destruction.
 */
#include "ui/notifications/notification_automation_page.h"

#include "core/notifications/notification_automation_state.h"
#include "core/platform/logging.h"
#include "core/platform/navigator.h"
#include "ui/app/app_bar.h"
#include "ui/app/icons.h"
#include "ui/app/theme.h"
#include "ui/notifications/choice_card.h"
#include "ui/notifications/rule_card.h"
#include "ui/widgets/form_widgets.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The heights of the drop-downs and one-line fields of the other forms (settings, upgrade).
constexpr int kComboHeight = 32;
constexpr int kFieldHeight = 34;
constexpr int kColumnWidth = 720;

QLabel* sectionHeader(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.2);
    label->setFont(f);
    label->setAccessibleName(text);
    return label;
}

QLabel* fieldLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    label->setAccessibleName(text);
    return label;
}

// The label starts hidden and is shown by showError() once there is a message. QLabel draws its
// text in the WindowText colour, so that is the role set to red.
QLabel* errorLabel(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, settingsUi::kRed);
    label->setPalette(pal);
    label->hide();
    return label;
}

// An empty text means no error: the label is hidden and takes no room in the form. Passing the
// state's text on each redraw therefore both shows and clears the message.
void showError(QLabel* label, const QString& text) {
    label->setText(text);
    label->setAccessibleName(text);
    label->setVisible(!text.isEmpty());
}

// The theme is read from the parent's palette because the banner's own Window colour is replaced
// here. Judged by itself, the banner would report the colour it was given last time and not the
// present theme.
void applyBannerColors(QLabel* banner) {
    const bool dark = appTheme::isDark(banner->parentWidget()->palette());
    QPalette pal = banner->palette();
    pal.setColor(QPalette::Window, dark ? QColor(0x4A, 0x43, 0x1C) : QColor(0xFF, 0xF8, 0xD6));
    pal.setColor(QPalette::WindowText, dark ? QColor(0xFF, 0xF3, 0xC4) : QColor(0x5D, 0x4A, 0x00));
    banner->setPalette(pal);
}

} // namespace

NotificationAutomationPage::NotificationAutomationPage(const AppServices& services, UserPrompts& prompts,
                                                       QWidget* parent)
    : QWidget(parent), m_services(services),
      m_state(new NotificationAutomationState(services, prompts, this)) {
    setObjectName(QStringLiteral("NotificationAutomationPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new AppBar(QStringLiteral("Notification Automation"), this);
    QToolButton* back =
        bar->setLeading(Icons::back(Qt::white), QStringLiteral("Back"), QStringLiteral("BackButton"));
    // The button goes through goBack() and not straight to the navigator, so the state hears that
    // the screen is closing before the page is left.
    connect(back, &QToolButton::clicked, this, &NotificationAutomationPage::goBack);
    layout->addWidget(bar);

    m_banner = new QLabel(this);
    m_banner->setObjectName(QStringLiteral("FacilityBanner"));
    m_banner->setWordWrap(true);
    m_banner->setAutoFillBackground(true);
    m_banner->setContentsMargins(16, 10, 16, 10);
    layout->addWidget(m_banner);
    applyBannerColors(m_banner);

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setObjectName(QStringLiteral("AutomationScroll"));
    layout->addWidget(m_scroll, 1);

    // The content is created without a parent; adding it to the layout of the centring widget, and
    // that widget to the scroll area, gives both their owners.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    column->addWidget(sectionHeader(QStringLiteral("Create / Edit Rule"), content));
    column->addWidget(buildForm());
    column->addWidget(sectionHeader(QStringLiteral("Saved Rules"), content));
    m_rulesBox = new QWidget(content);
    m_rulesLayout = new QVBoxLayout(m_rulesBox);
    m_rulesLayout->setContentsMargins(0, 0, 0, 0);
    m_rulesLayout->setSpacing(8);
    column->addWidget(m_rulesBox);
    column->addStretch(1);
    // A centred column of the same greatest width as the other forms (upgrade, Wi-Fi), so that a
    // wide window does not stretch the fields and cards across it.
    content->setMaximumWidth(kColumnWidth);
    auto* center = new QWidget;
    auto* centerLayout = new QHBoxLayout(center);
    centerLayout->setContentsMargins(0, 0, 0, 0);
    // A widget that cannot fill its layout cell is centred in it. In a viewport 1000 wide the
    // column keeps its 720 and has 140 free on each side; a narrower viewport is filled
    // completely.
    centerLayout->addWidget(content);
    m_scroll->setWidget(center);

    // The platform's standard Back keys lead to the same method as the button in the bar, so both
    // ways out tell the state.
    auto* backKey = new QShortcut(QKeySequence::Back, this);
    connect(backKey, &QShortcut::activated, this, &NotificationAutomationPage::goBack);

    // The connection comes before load(), so changes signalled during loading are drawn. The
    // redraw() after it fills the form even if load() signals nothing, since many of the widgets
    // are built without text or selection.
    connect(m_state, &NotificationAutomationState::changed, this, &NotificationAutomationPage::redraw);
    m_state->load();
    redraw();
}

// goBack() has already called screenClosed() when the user leaves through it, so the state can get
// the call twice and must accept that. This call covers the other ways the page can be destroyed.
NotificationAutomationPage::~NotificationAutomationPage() {
    m_state->screenClosed();
}

// Creates the form's widgets and connects them to the state, which must already exist. Contents
// that depend on the state, such as list rows, checked cards and the save button's text, are left
// to redraw(). The card has no parent until the caller adds it to a layout.
QWidget* NotificationAutomationPage::buildForm() {
    auto* card = new Card;
    auto* form = new QVBoxLayout(card);
    form->setContentsMargins(16, 14, 16, 16);
    form->setSpacing(8);

    form->addWidget(fieldLabel(QStringLiteral("Select Battery:"), card));
    m_batteryBox = new QComboBox(card);
    m_batteryBox->setObjectName(QStringLiteral("BatteryBox"));
    m_batteryBox->setAccessibleName(QStringLiteral("Select Battery"));
    m_batteryBox->setPlaceholderText(QStringLiteral("No saved batteries"));
    m_batteryBox->setMinimumHeight(kComboHeight);
    form->addWidget(m_batteryBox);
    // The row number itself goes to the state, so the rows must stay in the order of
    // availableBatteries(), as redraw() adds them. activated reports only the user's choice and
    // not the index set during a redraw.
    connect(m_batteryBox, &QComboBox::activated, m_state, &NotificationAutomationState::selectBattery);
    m_batteryError = errorLabel(QStringLiteral("BatteryError"), card);
    form->addWidget(m_batteryError);

    form->addWidget(fieldLabel(QStringLiteral("Trigger when battery is:"), card));
    auto* triggers = new QHBoxLayout;
    m_charging = new ChoiceCard(QStringLiteral("Charging"), card);
    m_charging->setObjectName(QStringLiteral("ChargingChoice"));
    m_discharging = new ChoiceCard(QStringLiteral("Discharging"), card);
    m_discharging->setObjectName(QStringLiteral("DischargingChoice"));
    triggers->addWidget(m_charging);
    triggers->addWidget(m_discharging);
    form->addLayout(triggers);
    // A click flips the card's own checked flag before the handler runs. redraw() later sets both
    // cards from the selected trigger, so the state and not the click decides which one looks
    // selected.
    connect(m_charging, &ChoiceCard::clicked, this,
            [this] { m_state->selectTrigger(BatteryStateTrigger::charge); });
    connect(m_discharging, &ChoiceCard::clicked, this,
            [this] { m_state->selectTrigger(BatteryStateTrigger::discharge); });

    form->addWidget(fieldLabel(QStringLiteral("Sensor to watch:"), card));
    m_sensorBox = new QComboBox(card);
    m_sensorBox->setObjectName(QStringLiteral("SensorBox"));
    m_sensorBox->setAccessibleName(QStringLiteral("Sensor to watch"));
    m_sensorBox->setMaxVisibleItems(12);
    m_sensorBox->setMinimumHeight(kComboHeight);
    form->addWidget(m_sensorBox);
    // The rows show a readable text, while the state works with the sensor's key, which is stored
    // as item data.
    connect(m_sensorBox, &QComboBox::activated, this,
            [this](int index) { m_state->selectSensor(m_sensorBox->itemData(index).toString()); });

    m_valueLabel = new QLabel(card);
    m_valueLabel->setObjectName(QStringLiteral("ValueLabel"));
    form->addWidget(m_valueLabel);
    m_valueField = new QLineEdit(card);
    m_valueField->setObjectName(QStringLiteral("ValueField"));
    m_valueField->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_valueField->setMinimumHeight(kFieldHeight);
    // The pattern limits the characters, not the form of the number: an empty field and "1.2.3"
    // both pass. Judging the value is left to the state, whose message appears in the error label
    // below.
    m_valueField->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.,]*")), m_valueField));
    form->addWidget(m_valueField);
    connect(m_valueField, &QLineEdit::textEdited, m_state, &NotificationAutomationState::setValueText);
    // QLineEdit emits returnPressed only for input its validator accepts. The pattern also matches
    // an empty text, so Enter in an empty field still reaches saveRule() and can bring up the
    // error.
    connect(m_valueField, &QLineEdit::returnPressed, m_state, &NotificationAutomationState::saveRule);
    m_rangeHint = settingsUi::note(QString(), card, true);
    m_rangeHint->setObjectName(QStringLiteral("RangeHint"));
    form->addWidget(m_rangeHint);
    m_valueError = errorLabel(QStringLiteral("ValueError"), card);
    form->addWidget(m_valueError);

    form->addWidget(fieldLabel(QStringLiteral("Rule recurrence:"), card));
    auto* recurrences = new QHBoxLayout;
    m_always = new ChoiceCard(QStringLiteral("Always"), card);
    m_always->setObjectName(QStringLiteral("AlwaysChoice"));
    m_daily = new ChoiceCard(QStringLiteral("Daily"), card);
    m_daily->setObjectName(QStringLiteral("DailyChoice"));
    m_once = new ChoiceCard(QStringLiteral("Once"), card);
    m_once->setObjectName(QStringLiteral("OnceChoice"));
    for (ChoiceCard* c : {m_always, m_daily, m_once})
        recurrences->addWidget(c);
    form->addLayout(recurrences);
    connect(m_always, &ChoiceCard::clicked, this,
            [this] { m_state->selectRecurrence(NotificationRecurrence::always); });
    connect(m_daily, &ChoiceCard::clicked, this,
            [this] { m_state->selectRecurrence(NotificationRecurrence::daily); });
    connect(m_once, &ChoiceCard::clicked, this,
            [this] { m_state->selectRecurrence(NotificationRecurrence::once); });

    form->addWidget(fieldLabel(QStringLiteral("Notification message:"), card));
    m_messageField = new QPlainTextEdit(card);
    m_messageField->setObjectName(QStringLiteral("MessageField"));
    m_messageField->setAccessibleName(QStringLiteral("Message"));
    m_messageField->setPlaceholderText(QStringLiteral("e.g. Battery low, switch to grid!"));
    // Tab moves on to the save button instead of putting a tab character into the message.
    m_messageField->setTabChangesFocus(true);
    const int lineHeight = m_messageField->fontMetrics().lineSpacing();
    // Room for two lines of text plus 18 pixels for frame and margins: with a line spacing of 16
    // the field is 50 high. Longer messages scroll.
    m_messageField->setFixedHeight(lineHeight * 2 + 18);
    form->addWidget(m_messageField);
    // This field has no signal for user edits alone; textChanged also fires when code sets the
    // text. redraw() therefore blocks the field's signals while it writes.
    connect(m_messageField, &QPlainTextEdit::textChanged, this,
            [this] { m_state->setMessageText(m_messageField->toPlainText()); });

    m_saveButton = new QPushButton(card);
    m_saveButton->setObjectName(QStringLiteral("SaveRuleButton"));
    m_saveButton->setMinimumHeight(40);
    form->addWidget(m_saveButton);
    connect(m_saveButton, &QPushButton::clicked, m_state, &NotificationAutomationState::saveRule);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel Editing"), card);
    m_cancelButton->setObjectName(QStringLiteral("CancelEditingButton"));
    m_cancelButton->setAccessibleName(m_cancelButton->text());
    m_cancelButton->setFlat(true);
    form->addWidget(m_cancelButton, 0, Qt::AlignHCenter);
    connect(m_cancelButton, &QPushButton::clicked, m_state, &NotificationAutomationState::resetForm);
    return card;
}

// Brings every widget in line with the state and may be called at any time after the constructor
// has built them. It runs on each change, including those caused by typing, so each part has to
// leave the cursor and the user's input undisturbed.
void NotificationAutomationPage::redraw() {
    m_banner->setText(m_state->bannerText());
    m_banner->setAccessibleName(m_banner->text());

    {
        // Clearing and refilling changes the current index several times. The blocker holds those
        // signals back until the end of this block, so no half-filled list is reported.
        const QSignalBlocker block(m_batteryBox);
        m_batteryBox->clear();
        // A battery without an ID is listed by its unique code, so no row is blank for lack of an
        // ID.
        for (const BatteryConfig& b : m_state->availableBatteries())
            m_batteryBox->addItem(b.batteryId.isEmpty() ? b.uniqueCode : b.batteryId);
        // With no selected battery the index becomes -1, which makes the box show its placeholder
        // text.
        m_batteryBox->setCurrentIndex(m_state->selectedBatteryIndex().value_or(-1));
    }
    showError(m_batteryError, m_state->batteryError());

    m_charging->setChecked(m_state->selectedTrigger() == BatteryStateTrigger::charge);
    m_discharging->setChecked(m_state->selectedTrigger() == BatteryStateTrigger::discharge);

    {
        const QSignalBlocker block(m_sensorBox);
        m_sensorBox->clear();
        int current = -1;
        for (const SensorOption& option : m_state->sensorOptions()) {
            m_sensorBox->addItem(option.text, option.key);
            // The combo box's default model is a QStandardItemModel, and the cast gives access to
            // the single row. A disabled row stays visible but cannot be picked; count() - 1 is
            // the row just added.
            if (!option.enabled)
                if (auto* model = qobject_cast<QStandardItemModel*>(m_sensorBox->model()))
                    model->item(m_sensorBox->count() - 1)->setEnabled(false);
            if (option.key == m_state->selectedSensor())
                current = m_sensorBox->count() - 1;
        }
        if (current < 0) { // a stored sensor outside the table: shown as stored
            m_sensorBox->addItem(m_state->selectedSensor(), m_state->selectedSensor());
            current = m_sensorBox->count() - 1;
        }
        // current is a real row by now, either the matching option or the one appended above, so
        // the box shows a sensor even for a key that is not among the options.
        m_sensorBox->setCurrentIndex(current);
    }

    m_valueLabel->setText(m_state->valueFieldLabel());
    m_valueField->setAccessibleName(m_state->valueFieldLabel());
    // Writing the same text again would send the cursor to the end in the middle of typing, so the
    // field is set only when the state holds something else, for example after a rule is loaded
    // for editing.
    if (m_valueField->text() != m_state->valueText())
        m_valueField->setText(m_state->valueText());
    m_rangeHint->setText(m_state->rangeHint());
    m_rangeHint->setAccessibleName(m_state->rangeHint());
    m_rangeHint->setVisible(!m_state->rangeHint().isEmpty());
    showError(m_valueError, m_state->valueError());

    m_always->setChecked(m_state->selectedRecurrence() == NotificationRecurrence::always);
    m_daily->setChecked(m_state->selectedRecurrence() == NotificationRecurrence::daily);
    m_once->setChecked(m_state->selectedRecurrence() == NotificationRecurrence::once);
    if (m_messageField->toPlainText() != m_state->messageText()) {
        // Without the blocker setPlainText would fire textChanged, and its handler would send the
        // text back to the state during the redraw. The comparison above keeps cursor and undo
        // history while the user types.
        const QSignalBlocker block(m_messageField);
        m_messageField->setPlainText(m_state->messageText());
    }

    // An editing index means the form holds a saved rule: the button then reads "Update Rule", and
    // only then can editing be cancelled.
    const bool editing = m_state->editingIndex().has_value();
    m_saveButton->setText(editing ? QStringLiteral("Update Rule") : QStringLiteral("Save Rule"));
    m_saveButton->setAccessibleName(m_saveButton->text());
    m_cancelButton->setVisible(editing);
    redrawRules();
}

// Rebuilds the cards only if something they show has changed, so typing in the form above does not
// recreate them on each key press.
void NotificationAutomationPage::redrawRules() {
    const QList<NotificationRule>& rules = m_state->savedRules();
    QString drawn;
    // Each rule adds one line with the same six values its card is built from below. A value added
    // to the card has to be added here too, or a change in it alone would not be drawn. The
    // arguments are passed in one call, so a "%1" inside a user's message is kept as text and not
    // filled in.
    for (int i = 0; i < rules.size(); ++i)
        drawn += QStringLiteral("%1|%2|%3|%4|%5|%6\n")
                     .arg(boolText(rules.at(i).isActive), m_state->cardTitle(i), m_state->cardSensorLine(i),
                          rules.at(i).customMessage, m_state->cardRecurrenceLine(i), m_state->cardWarning(i));
    // With no rules the description is empty and equals the initial one, so the layout count is
    // checked as well: on the first call the layout is still empty and the "No rules saved." note
    // has to be added.
    if (drawn == m_rulesDrawn && m_rulesLayout->count() > 0)
        return;
    m_rulesDrawn = drawn;
    // Taking an item out of the layout does not delete its widget, so both are released. The
    // widget goes through deleteLater() because this can run inside a signal from one of these
    // very cards: its switch calls setRuleActive(), the state signals a change, and the card must
    // outlive its own signal.
    while (QLayoutItem* item = m_rulesLayout->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    if (rules.isEmpty()) {
        QLabel* none = settingsUi::note(QStringLiteral("No rules saved."), m_rulesBox, true);
        none->setObjectName(QStringLiteral("NoRulesNote"));
        none->setAlignment(Qt::AlignCenter);
        none->setAccessibleName(none->text());
        m_rulesLayout->addWidget(none);
        return;
    }
    for (int i = 0; i < rules.size(); ++i) {
        RuleCard::Content content{rules.at(i).isActive,           m_state->cardTitle(i),
                                  m_state->cardSensorLine(i),     rules.at(i).customMessage,
                                  m_state->cardRecurrenceLine(i), m_state->cardWarning(i)};
        auto* card = new RuleCard(content, m_rulesBox);
        // The handlers capture the rule's position by value, so they hold only as long as the
        // cards match the list. Adding or removing a rule changes the number of lines compared
        // above, even among identical rules, and so leads to new cards with new positions.
        connect(card, &RuleCard::activeToggled, this, [this, i](bool on) { m_state->setRuleActive(i, on); });
        connect(card, &RuleCard::editClicked, this, [this, i] {
            m_state->editRule(i);
            // The form is at the top of the scrolled column and may be out of view when a card
            // further down is clicked, so the page scrolls up to the rule just loaded into it.
            m_scroll->ensureVisible(0, 0);
        });
        connect(card, &RuleCard::deleteClicked, this, [this, i] { m_state->deleteRule(i); });
        m_rulesLayout->addWidget(card);
    }
}

// The banner's colours are set by hand and would not follow a theme change, so they are chosen
// again here. Setting them notifies the banner and not this page, so there is no recursion.
void NotificationAutomationPage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange)
        applyBannerColors(m_banner);
    QWidget::changeEvent(event);
}

// The state is told before navigation starts, while the page is certainly still there. If there is
// no earlier page to return to, the home screen takes this page's place, so Back has an effect in
// either case.
void NotificationAutomationPage::goBack() {
    m_state->screenClosed();
    if (m_services.navigator.canPop())
        m_services.navigator.pop();
    else
        m_services.navigator.replace(PageRequest::route(routes::home));
}
