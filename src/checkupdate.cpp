#include "checkupdate.h"

#include "certificate_refusal.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/settings.h"

#include <QDebug>
#include <QList>
#include <QPair>

using platform::json::Json;

namespace {

using Query = QList<QPair<QString, QString>>;

// The answers are small JSON objects; a service that does not answer within these bounds counts as
// unreachable, like one that answers with a status other than 200.
constexpr long kConnectTimeoutMs = 10000;
constexpr long kTotalTimeoutMs = 30000;

// One request of its own. Returns the answer body on a status of 200; otherwise ends the process.
// The address carries APP_SECRET, so it is never logged.
QByteArray exchange(const char *method, const char *path, const Query &query)
{
    platform::log::configure();
    QString url = platform::settings::configUrl() + QLatin1String(path) + QLatin1Char('?');
    for (int i = 0; i < query.size(); ++i) {
        if (i > 0)
            url += QLatin1Char('&');
        url += query[i].first + QLatin1Char('=') + query[i].second; // values unchanged, by design of the API
    }
    platform::HttpRequest request;
    request.method = method;
    request.url = url;
    request.connectTimeoutMs = kConnectTimeoutMs;
    request.totalTimeoutMs = kTotalTimeoutMs;
    const platform::HttpResponse response = platform::httpOnce(request);
    if (!response.transportOk || response.status != 200) {
        tell_certificate_refused(QStringLiteral("远程配置服务"), response);
        qCritical().noquote() << "Please check the net, can not connect the api!";
        platform::process::exitNow(1);
    }
    return response.body;
}

void warn(const char *failure, const QString &why)
{
    qWarning().noquote() << QLatin1String(failure) + QLatin1Char(' ') + why;
}

// The answer as a JSON object whose "code" is a number; nullopt (and a warning) otherwise.
std::optional<Json> readAnswer(const QByteArray &body, const char *failure)
{
    platform::json::Failure why = platform::json::Failure::NotJson;
    std::optional<Json> answer = platform::json::parse(body, &why);
    if (!answer && why == platform::json::Failure::TooDeep) {
        warn(failure, QStringLiteral("The answer %1.").arg(platform::json::describe(why)));
        return std::nullopt;
    }
    if (!answer || !answer->is_object()) {
        warn(failure, QStringLiteral("The answer is not a JSON object."));
        return std::nullopt;
    }
    return answer;
}

// Whether the answer's "code" is 1. A missing or non-numeric code is reported through `why`.
bool codeIsOne(const Json &answer, QString *why)
{
    const auto it = answer.find("code");
    if (it == answer.end() || !it->is_number()) {
        *why = QStringLiteral("The answer has no numeric \"code\".");
        return false;
    }
    return *it == 1;
}

// The "data" of a successful answer ("code" 1), or nothing after the operation's failure line.
std::optional<Json> checkedData(const QByteArray &body, const char *failure,
                                bool (Json::*isKind)() const noexcept, const char *kindName)
{
    const std::optional<Json> answer = readAnswer(body, failure);
    if (!answer)
        return std::nullopt;
    QString why;
    if (!codeIsOne(*answer, &why)) {
        if (why.isEmpty())
            qWarning().noquote() << failure;
        else
            warn(failure, why);
        return std::nullopt;
    }
    const auto data = answer->find("data");
    if (data == answer->end() || !((*data).*isKind)()) {
        warn(failure,
             QStringLiteral("The answer's \"data\" is missing or not %1.").arg(QLatin1String(kindName)));
        return std::nullopt;
    }
    return *data;
}

std::optional<Json> dataOf(const QByteArray &body, const char *success, const char *failure,
                           bool (Json::*isKind)() const noexcept, const char *kindName)
{
    std::optional<Json> data = checkedData(body, failure, isKind, kindName);
    if (data)
        qInfo().noquote() << success;
    return data;
}

} // namespace

QString APP_ID()
{
    return platform::settings::appId();
}

QString APP_SECRET()
{
    return platform::settings::appSecret();
}

std::optional<Json> create_new_product(const QString &name, const QString &desc, const QString &app_id,
                                       const QString &app_secret)
{
    const QByteArray body = exchange("GET", "/api/admin/user/product/add",
                                     {{"name", name},
                                      {"desc", desc},
                                      {"user_id", app_id},
                                      {"app_id", app_id},
                                      {"app_secret", app_secret}});
    return dataOf(body, "Product create success!", "Product create failed!", &Json::is_object, "an object");
}

std::optional<Json> get_product_list(const QString &app_id, const QString &app_secret)
{
    const QByteArray body = exchange("GET", "/api/admin/user/product/list",
                                     {{"user_id", app_id}, {"app_id", app_id}, {"app_secret", app_secret}});
    return dataOf(body, "Product list get success!", "Product list get failed!", &Json::is_array, "a list");
}

bool set_remote_config(const QString &app_id, const QString &app_secret, const QString &product_secret,
                       const QString &product_id, const Json &config)
{
    const QString encoded = QString::fromLatin1(platform::json::writeRecord(config).toBase64());
    const QByteArray body = exchange("POST", "/api/remote_config/set",
                                     {{"user_id", app_id},
                                      {"secret", product_secret},
                                      {"product_id", product_id},
                                      {"config", encoded},
                                      {"app_id", app_id},
                                      {"app_secret", app_secret}});
    const char *failure = "Product's configuration set failed!";
    const std::optional<Json> answer = readAnswer(body, failure);
    if (!answer)
        return false;
    // Success is what the message says, whatever "code" says.
    const auto msg = answer->find("msg");
    if (msg == answer->end() || !msg->is_string()) {
        warn(failure, QStringLiteral("The answer has no text \"msg\"."));
        return false;
    }
    if (msg->get_ref<const std::string &>() == "配置设置成功") {
        qInfo().noquote() << "Product's configuration set success!";
        return true;
    }
    qWarning().noquote() << failure;
    return false;
}

std::optional<RemoteConfig> get_remote_config(const QString &app_id, const QString &app_secret,
                                              const QString &product_secret, const QString &product_id)
{
    const QByteArray body = exchange("GET", "/api/remote_config/get",
                                     {{"user_id", app_id},
                                      {"secret", product_secret},
                                      {"product_id", product_id},
                                      {"app_id", app_id},
                                      {"app_secret", app_secret}});
    const char *failure = "Product's configuration get failed!";
    const std::optional<Json> data = checkedData(body, failure, &Json::is_object, "an object");
    if (!data)
        return std::nullopt;
    const auto text = data->find("productConfig");
    if (text == data->end() || !text->is_string()) {
        warn(failure, QStringLiteral("The answer has no text \"productConfig\"."));
        return std::nullopt;
    }
    platform::json::Failure why = platform::json::Failure::NotJson;
    const std::optional<Json> record =
        platform::json::parse(QByteArray::fromStdString(text->get_ref<const std::string &>()), &why);
    if (!record && why == platform::json::Failure::TooDeep) {
        warn(failure, QStringLiteral("\"productConfig\" %1.").arg(platform::json::describe(why)));
        return std::nullopt;
    }
    if (!record || !record->is_object()) {
        warn(failure, QStringLiteral("\"productConfig\" is not the JSON text of an object."));
        return std::nullopt;
    }

    RemoteConfig result;
    QString *const fields[] = {&result.version, &result.downloadpath, &result.information};
    const char *const keys[] = {"version", "downloadpath", "information"};
    for (int i = 0; i < 3; ++i) {
        const auto member = record->find(keys[i]);
        if (member == record->end() || !member->is_string()) {
            warn(failure, QStringLiteral("The record has no text \"%1\".").arg(QLatin1String(keys[i])));
            return std::nullopt;
        }
        *fields[i] = platform::json::toQString(*member);
    }
    const auto signature = record->find("signature");
    if (signature != record->end()) {
        if (!signature->is_string()) {
            warn(failure, QStringLiteral("The record's \"signature\" is not a text."));
            return std::nullopt;
        }
        result.signature = platform::json::toQString(*signature);
    }

    qInfo().noquote() << "Product's configuration get success!";
    QList<QPair<QString, QString>> entries;
    for (auto it = record->begin(); it != record->end(); ++it) {
        const QString value = it->is_string() ? platform::json::toQString(*it)
                                              : QString::fromUtf8(platform::json::writeRecord(*it));
        entries.append({QString::fromStdString(it.key()), value});
    }
    qInfo().noquote() << QLatin1String("productConfig:") + platform::log::renderMap(entries);
    return result;
}

std::optional<ProductKeys> product_keys(const Json &product_list, int index, QString *why)
{
    auto fail = [why](const QString &reason) -> std::optional<ProductKeys> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    if (!product_list.is_array())
        return fail(QStringLiteral("the product list is not a list"));
    if (index < 0 || static_cast<size_t>(index) >= product_list.size())
        return fail(QStringLiteral("the product list has %1 product(s), none at index %2")
                        .arg(product_list.size())
                        .arg(index));
    const Json &product = product_list[static_cast<size_t>(index)];
    if (!product.is_object())
        return fail(QStringLiteral("the product at index %1 is not an object").arg(index));
    ProductKeys keys;
    const std::optional<QString> id =
        product.contains("productId") ? platform::json::text(product["productId"]) : std::nullopt;
    if (!id)
        return fail(QStringLiteral("the product at index %1 has no text \"productId\"").arg(index));
    const std::optional<QString> secret =
        product.contains("secret") ? platform::json::text(product["secret"]) : std::nullopt;
    if (!secret)
        return fail(QStringLiteral("the product at index %1 has no text \"secret\"").arg(index));
    keys.productId = *id;
    keys.secret = *secret;
    return keys;
}

ProductLookup second_product()
{
    ProductLookup lookup;
    const std::optional<Json> list = get_product_list(APP_ID(), APP_SECRET());
    if (!list)
        return lookup;
    lookup.keys = product_keys(*list, kSecondProduct, &lookup.why);
    if (!lookup.keys)
        lookup.failure =
            list->size() <= size_t(kSecondProduct) ? ProductLookup::TooFew : ProductLookup::Unusable;
    return lookup;
}
