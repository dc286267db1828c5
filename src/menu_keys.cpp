#include "menu_keys.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>

MenuKeys::MenuKeys(QMenuBar *bar) : QObject(bar), bar_(bar)
{
    bar_->installEventFilter(this);
}

void MenuKeys::add_menu(QMenu *menu, char letter)
{
    const int key = Qt::Key_A + (letter - 'A');
    menus_.insert(key, menu);
    auto *shortcut = new QShortcut(QKeySequence(int(Qt::AltModifier) | key), bar_->window());
    connect(shortcut, &QShortcut::activated, this,
            [this, menu] { bar_->setActiveAction(menu->menuAction()); });
}

void MenuKeys::add_entry(QMenu *menu, QAction *action, char letter)
{
    if (!entries_.contains(menu))
        menu->installEventFilter(this);
    entries_[menu].insert(Qt::Key_A + (letter - 'A'), action);
}

bool MenuKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if (key->modifiers() != Qt::NoModifier)
        return false;
    if (watched == bar_) {
        // The bar has the keyboard after Alt alone: the letter opens its menu.
        QMenu *menu = menus_.value(key->key());
        if (!menu)
            return false;
        bar_->setActiveAction(menu->menuAction());
        return true;
    }
    auto *menu = static_cast<QMenu *>(watched);
    QAction *action = entries_.value(menu).value(key->key());
    if (!action || !action->isEnabled() || !action->isVisible())
        return false;
    // As Return on a highlighted entry: the menu closes up to the bar the way it does for a click, then the
    // entry triggers.
    menu->setActiveAction(action);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(menu, &enter);
    return true;
}
