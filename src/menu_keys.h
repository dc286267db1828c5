#pragma once
// Accelerator letters for a menu bar whose titles and entries carry no "&": Alt+letter opens a menu (as does
// the letter alone while the bar has the keyboard, after Alt), and the letter of an entry triggers it while
// its menu is open. The texts stay as they are; Windows shows no underline until Alt is pressed anyway.
#include <QHash>
#include <QObject>

class QAction;
class QMenu;
class QMenuBar;

class MenuKeys : public QObject
{
public:
    // The keys work in `bar`'s window; `bar` owns this object.
    explicit MenuKeys(QMenuBar *bar);

    // `letter` (A to Z) opens `menu`, one of the bar's menus.
    void add_menu(QMenu *menu, char letter);
    // `letter` triggers `action`, an entry of `menu`, while `menu` is open.
    void add_entry(QMenu *menu, QAction *action, char letter);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QMenuBar *bar_;
    QHash<int, QMenu *> menus_;                     // key to menu
    QHash<QMenu *, QHash<int, QAction *>> entries_; // menu to key to entry
};
