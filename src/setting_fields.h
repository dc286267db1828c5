#pragma once
// The fields of config.ini's settings on the settings page, built from config_ini's table: a group box for
// each of its groups below the form's own, a line for each row (or the end of the line before), the field's
// kind after the setting's kind. The object names follow the key's name after the form's prefixes:
// "chk_write_tags", "cbox_lrc_encoding" with its label "lbl_lrc_encoding", "spin_concurrent_downloads",
// "ledit_lookup_url"... What the user enters is signalled; the window saves it.
#include "config_ini.h"

#include <QLabel>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>

class SettingFields : public QObject
{
    Q_OBJECT
public:
    // Builds the groups on `page`, the first below `above` and each as wide as it, in the tab order after
    // `before`.
    SettingFields(QWidget *page, QWidget *above, QWidget *before);

    // The field of a setting that the page shows (a check box, a list, a spin box or a line); null else.
    QWidget *field(config_ini::Setting setting) const { return fields_[setting]; }
    template <typename W> W *field(config_ini::Setting setting) const
    {
        return qobject_cast<W *>(fields_[setting]);
    }
    QLabel *label(config_ini::Setting setting) const { return labels_[setting]; }

    // Shows the map's values of the settings among `keys` (names of config.ini's keys).
    void show(const ConfigMap &map, const QStringList &keys);
    // The value that the field holds now, as config.ini holds it (an address without its outer blanks).
    QString value(config_ini::Setting setting) const;
    // Whether a text field holds another text than it shows for the map: the user is typing into it.
    bool typedInto(const ConfigMap &map, config_ini::Setting setting) const;

Q_SIGNALS:
    // The user changed the field of `setting`: ticked it, chose from its list, stepped its number, or, in a
    // text field, pressed Enter or left it.
    void entered(config_ini::Setting setting);

private:
    QWidget *makeField(const config_ini::Key &row, QWidget *parent);
    // The text that a text field shows for the map: an address as the file holds it (a value that it does not
    // take included, for the user to mend), any other setting as taken.
    static QString shownText(const ConfigMap &map, config_ini::Setting setting);

    std::array<QWidget *, config_ini::SettingCount> fields_{};
    std::array<QLabel *, config_ini::SettingCount> labels_{};
};
