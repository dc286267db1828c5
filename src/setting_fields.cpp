#include "setting_fields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>

#include <vector>

using config_ini::Group;
using config_ini::Key;
using config_ini::Kind;
using config_ini::Place;
using config_ini::Setting;

namespace {

// The form's grid on the settings page: groups 9 px apart, numbered on from the form's four; in a group,
// the lines 20 px in from the left and 10 px from the right, the first 20 px below the group's top, 2 px
// apart, 5 px after a line of check boxes alone (drawn smaller than a field) and none after a label that
// stands above its field; a line of fields 25 px high, of check boxes or a label alone 20 px.
constexpr int kGroupGap = 9;
constexpr int kFirstGroupNumber = 5;
constexpr int kLeft = 20;
constexpr int kRight = 10;
constexpr int kTop = 20;
constexpr int kBottom = 10;
constexpr int kLineGap = 2;
constexpr int kBoxLineGap = 5;
constexpr int kFieldHeight = 25;
constexpr int kTextHeight = 20;
constexpr int kNumberWidth = 56; // a spin box's least width: "8 首" and its arrows

QString prefix(Kind kind)
{
    switch (kind) {
    case Kind::Flag:
        return QStringLiteral("chk_");
    case Kind::Choice:
    case Kind::Pattern:
        return QStringLiteral("cbox_");
    case Kind::Number:
        return QStringLiteral("spin_");
    case Kind::Path:
    case Kind::Text:
    case Kind::Address:
        break;
    }
    return QStringLiteral("ledit_");
}

QString text(const char16_t *utf16)
{
    return utf16 ? QString::fromUtf16(utf16) : QString();
}

// One line of a group: a label standing above its field, or a row of fields in a layout.
struct Line
{
    QWidget *holder = nullptr;
    QHBoxLayout *layout = nullptr;
    bool fields = false;    // holds more than check boxes: as high as a field
    bool stretches = false; // a field of it takes the room left
};

} // namespace

SettingFields::SettingFields(QWidget *page, QWidget *above, QWidget *before) : QObject(page)
{
    int top = above->y() + above->height() + kGroupGap;
    int number = kFirstGroupNumber;
    for (const Group group : {Group::SongFiles, Group::LookupService}) {
        auto *box = new QGroupBox(config_ini::groupTitle(group), page);
        box->setObjectName(QStringLiteral("groupBox_%1").arg(number));
        std::vector<Line> lines;
        for (const Key &row : config_ini::keys()) {
            if (row.shown.group != group)
                continue;
            QWidget *holder = nullptr;
            if (row.shown.place != Place::Beside || lines.empty() || !lines.back().layout) {
                if (row.shown.place == Place::Above) {
                    auto *label = new QLabel(text(row.shown.label), box);
                    labels_[row.setting] = label;
                    lines.push_back({label});
                }
                holder = new QWidget(box);
                auto *layout = new QHBoxLayout(holder);
                layout->setContentsMargins(0, 0, 0, 0);
                lines.push_back({holder, layout});
            } else if (!lines.back().stretches) {
                lines.back().layout->addStretch();
            }
            Line &line = lines.back();
            QWidget *field = makeField(row, line.holder);
            if (row.kind != Kind::Flag && !labels_[row.setting]) {
                labels_[row.setting] = new QLabel(text(row.shown.label), line.holder);
                line.layout->addWidget(labels_[row.setting]);
            }
            line.layout->addWidget(field);
            line.fields = line.fields || row.kind != Kind::Flag;
            line.stretches =
                line.stretches || field->sizePolicy().horizontalPolicy() == QSizePolicy::Expanding;
            if (QLabel *label = labels_[row.setting]) {
                label->setObjectName(QStringLiteral("lbl_") + config_ini::name(row.setting));
                label->setBuddy(field);
            }
            QWidget::setTabOrder(before, field);
            before = field;
        }
        int y = kTop;
        int gap = 0;
        for (const Line &line : lines) {
            y += gap;
            const int height = line.fields ? kFieldHeight : kTextHeight;
            line.holder->setGeometry(kLeft, y, above->width() - kLeft - kRight, height);
            y += height;
            gap = !line.layout ? 0 : line.fields ? kLineGap : kBoxLineGap;
        }
        box->setGeometry(above->x(), top, above->width(), y + kBottom);
        top += box->height() + kGroupGap;
        ++number;
    }
}

QWidget *SettingFields::makeField(const Key &row, QWidget *parent)
{
    const Setting setting = row.setting;
    const QString label = text(row.shown.label);
    QWidget *field = nullptr;
    switch (row.kind) {
    case Kind::Flag: {
        auto *box = new QCheckBox(label, parent);
        connect(box, &QCheckBox::clicked, this, [this, setting] { Q_EMIT entered(setting); });
        field = box;
        break;
    }
    case Kind::Choice:
    case Kind::Pattern: {
        auto *list = new QComboBox(parent);
        list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        for (int i = 0; i < row.choice_count; ++i)
            list->addItem(text(row.choices[i].label), QString::fromUtf8(row.choices[i].value));
        if (row.kind == Kind::Pattern) {
            list->setEditable(true);
            list->setInsertPolicy(QComboBox::NoInsert);
            connect(list->lineEdit(), &QLineEdit::editingFinished, this,
                    [this, setting] { Q_EMIT entered(setting); });
        }
        // A choice is the item activated (the current one, when the user picks it).
        const bool choice = row.kind == Kind::Choice;
        connect(list, qOverload<int>(&QComboBox::activated), this, [this, list, choice, setting](int index) {
            if (choice)
                list->setCurrentIndex(index);
            Q_EMIT entered(setting);
        });
        field = list;
        break;
    }
    case Kind::Number: {
        auto *spin = new QSpinBox(parent);
        spin->setMinimumWidth(kNumberWidth);
        spin->setRange(row.low, row.high);
        spin->setSuffix(text(row.shown.suffix));
        connect(spin, qOverload<int>(&QSpinBox::valueChanged), this,
                [this, setting] { Q_EMIT entered(setting); });
        field = spin;
        break;
    }
    case Kind::Path:
    case Kind::Text:
    case Kind::Address: {
        auto *line = new QLineEdit(parent);
        connect(line, &QLineEdit::editingFinished, this, [this, setting] { Q_EMIT entered(setting); });
        field = line;
        break;
    }
    }
    field->setObjectName(prefix(row.kind) + config_ini::name(setting));
    if (row.kind != Kind::Flag)
        field->setAccessibleName(row.shown.accessible ? text(row.shown.accessible) : label);
    if (row.shown.tip)
        field->setToolTip(text(row.shown.tip));
    fields_[setting] = field;
    return field;
}

QString SettingFields::shownText(const ConfigMap &map, Setting setting)
{
    if (config_ini::keys()[setting].kind == Kind::Address)
        return map.value(config_ini::name(setting));
    return config_ini::text(map, setting);
}

void SettingFields::show(const ConfigMap &map, const QStringList &keys)
{
    for (const Key &row : config_ini::keys()) {
        QWidget *shown = fields_[row.setting];
        if (!shown || !keys.contains(config_ini::name(row.setting)))
            continue;
        switch (row.kind) {
        case Kind::Flag:
            qobject_cast<QCheckBox *>(shown)->setChecked(config_ini::flag(map, row.setting));
            break;
        case Kind::Choice:
            qobject_cast<QComboBox *>(shown)->setCurrentIndex(config_ini::choice(map, row.setting));
            break;
        case Kind::Pattern:
            qobject_cast<QComboBox *>(shown)->setEditText(shownText(map, row.setting));
            break;
        case Kind::Number: {
            const QSignalBlocker quiet(shown); // showing the value is no change of it
            qobject_cast<QSpinBox *>(shown)->setValue(config_ini::number(map, row.setting));
            break;
        }
        case Kind::Path:
        case Kind::Text:
        case Kind::Address:
            qobject_cast<QLineEdit *>(shown)->setText(shownText(map, row.setting));
            break;
        }
    }
}

QString SettingFields::value(Setting setting) const
{
    QWidget *shown = fields_[setting];
    switch (config_ini::keys()[setting].kind) {
    case Kind::Flag:
        return config_ini::flagValue(qobject_cast<QCheckBox *>(shown)->isChecked());
    case Kind::Choice:
        return qobject_cast<QComboBox *>(shown)->currentData().toString();
    case Kind::Pattern:
        return qobject_cast<QComboBox *>(shown)->currentText();
    case Kind::Number:
        return QString::number(qobject_cast<QSpinBox *>(shown)->value());
    case Kind::Address:
        return qobject_cast<QLineEdit *>(shown)->text().trimmed();
    case Kind::Path:
    case Kind::Text:
        break;
    }
    return qobject_cast<QLineEdit *>(shown)->text();
}

bool SettingFields::typedInto(const ConfigMap &map, Setting setting) const
{
    QWidget *shown = fields_[setting];
    QString typed;
    if (auto *list = qobject_cast<QComboBox *>(shown); list && list->isEditable())
        typed = list->currentText();
    else if (auto *line = qobject_cast<QLineEdit *>(shown))
        typed = line->text();
    else
        return false;
    return typed != shownText(map, setting);
}
