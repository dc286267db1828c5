#pragma once
// Form URL encoding (application/x-www-form-urlencoded) in UTF-8: A-Z a-z 0-9 and - . _ ~ stay as they are,
// a blank becomes "+", every other byte becomes %XX with upper-case hexadecimal digits.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace platform::form {

QByteArray encodeValue(const QString &value);

// "k1=v1&k2=v2", the fields in the order given.
QByteArray encode(const QList<QPair<QString, QString>> &fields);

} // namespace platform::form
