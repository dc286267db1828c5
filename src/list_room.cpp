#include "list_room.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QFontMetricsF>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace {

// Grows the list window as it is shown, before it reaches the screen.
class Grower : public QObject
{
public:
    explicit Grower(QComboBox *combo) : QObject(combo), combo_(combo) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        auto *list = static_cast<QWidget *>(watched);
        int room = 0;
        for (int i = 0; i < combo_->count(); ++i)
            room = qMax(room, list_room::lowInk(combo_, combo_->itemText(i)));
        if (room == 0)
            return false;
        QRect shown = list->geometry();
        shown.setHeight(shown.height() + room);
        // Kept on the screen: a list that would reach below it grows upwards instead.
        if (const QScreen *screen = list->screen())
            if (shown.bottom() > screen->availableGeometry().bottom())
                shown.translate(0, -room);
        list->setGeometry(shown);
        return false;
    }

private:
    QComboBox *combo_;
};

} // namespace

namespace list_room {

void keep(QComboBox *combo)
{
    combo->view()->window()->installEventFilter(new Grower(combo));
}

int lowInk(const QComboBox *combo, const QString &text)
{
    if (text.isEmpty())
        return 0;
    const QFontMetricsF metrics(combo->view()->font());
    const QRectF ink = metrics.tightBoundingRect(text);
    const qreal above = metrics.ascent() + ink.top();
    const qreal below = metrics.descent() - ink.bottom();
    // Two device pixels more: the ink's antialiased edge, and the odd pixel of the row where its line is
    // centred.
    return above > below ? int(std::ceil(above - below + 2 / combo->devicePixelRatioF())) : 0;
}

} // namespace list_room
