#include "config_service.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QQueue>
#include <QUrl>

namespace standin {

namespace {

const std::string kJson = "application/json; charset=utf-8";

std::optional<QString> param(const QList<QPair<QString, QString>> &params, const QString &name)
{
    for (const auto &p : params)
        if (p.first == name)
            return p.second;
    return std::nullopt;
}

// Strict, padded standard Base64.
std::optional<QByteArray> fromBase64(const QString &text)
{
    const QByteArray latin = text.toLatin1();
    const auto result = QByteArray::fromBase64Encoding(latin, QByteArray::AbortOnBase64DecodingErrors);
    if (!result || result.decoded.toBase64() != latin)
        return std::nullopt;
    return result.decoded;
}

} // namespace

struct ConfigService::Impl
{
    Server *server = nullptr;
    mutable QMutex mutex;
    QString appId = QStringLiteral("sonvire-test");
    QString appSecret = QStringLiteral("k+Y/3x=q");
    QList<Json> products;
    QHash<QString, std::string> records; // productId -> the record's JSON text
    QStringList configs;
    QHash<int, QQueue<Handler>> scripted;
    int nextProduct = 1;

    Json makeProduct(const QString &name, const QString &desc)
    {
        const int n = nextProduct++;
        Json product = Json::object();
        product["productId"] = QStringLiteral("prod-%1").arg(n).toStdString();
        product["secret"] = QStringLiteral("ps%1+a/b=").arg(n).toStdString();
        product["createTime"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
        product["description"] = desc.toStdString();
        product["productName"] = name.toStdString();
        product["productType"] = "remote_config";
        products.append(product);
        return product;
    }

    const Json *findProduct(const QString &id) const
    {
        for (const Json &p : products)
            if (p["productId"] == id.toStdString())
                return &p;
        return nullptr;
    }

    // Checks the parameters every operation needs; an error message (for a code 0 answer) when one fails.
    QString checkAccount(const QList<QPair<QString, QString>> &params, const QStringList &required) const
    {
        for (const QString &name : required)
            if (!param(params, name))
                return QStringLiteral("缺少参数 ") + name;
        if (*param(params, QStringLiteral("app_id")) != appId ||
            *param(params, QStringLiteral("app_secret")) != appSecret ||
            *param(params, QStringLiteral("user_id")) != appId)
            return QStringLiteral("应用认证失败");
        return {};
    }

    QString checkProduct(const QList<QPair<QString, QString>> &params) const
    {
        const Json *product = findProduct(*param(params, QStringLiteral("product_id")));
        if (!product)
            return QStringLiteral("产品不存在");
        if ((*product)["secret"] != param(params, QStringLiteral("secret"))->toStdString())
            return QStringLiteral("产品密钥错误");
        return {};
    }

    void answer(Operation op, const httplib::Request &req, httplib::Response &res)
    {
        const auto params = parseQuery(req.target);
        QMutexLocker lock(&mutex);
        if (!scripted[int(op)].isEmpty()) {
            const Handler handler = scripted[int(op)].dequeue();
            lock.unlock();
            handler(req, res);
            return;
        }
        const QStringList account = {QStringLiteral("user_id"), QStringLiteral("app_id"),
                                     QStringLiteral("app_secret")};
        auto fail = [&res](const QString &msg) { reply(res, 200, answerBody(0, msg), kJson); };
        switch (op) {
        case Operation::Add: {
            const QString error = checkAccount(params, QStringList{"name", "desc"} + account);
            if (!error.isEmpty())
                return fail(error);
            const Json product = makeProduct(*param(params, "name"), *param(params, "desc"));
            return reply(res, 200, answerBody(1, QStringLiteral("产品创建成功"), product), kJson);
        }
        case Operation::List: {
            const QString error = checkAccount(params, account);
            if (!error.isEmpty())
                return fail(error);
            Json list = Json::array();
            for (const Json &p : products)
                list.push_back(p);
            return reply(res, 200, answerBody(1, QStringLiteral("获取成功"), list), kJson);
        }
        case Operation::Set: {
            if (const auto config = param(params, "config"))
                configs.append(*config);
            QString error = checkAccount(params, QStringList{"secret", "product_id", "config"} + account);
            if (error.isEmpty())
                error = checkProduct(params);
            if (!error.isEmpty())
                return fail(error);
            const std::optional<QByteArray> text = fromBase64(*param(params, "config"));
            const Json record = text ? Json::parse(text->toStdString(), nullptr, false) : Json();
            if (!record.is_object())
                return fail(QStringLiteral("配置格式错误"));
            records.insert(*param(params, "product_id"), text->toStdString());
            return reply(res, 200, answerBody(1, QStringLiteral("配置设置成功")), kJson);
        }
        case Operation::Get: {
            QString error = checkAccount(params, QStringList{"secret", "product_id"} + account);
            if (error.isEmpty())
                error = checkProduct(params);
            if (!error.isEmpty())
                return fail(error);
            const QString id = *param(params, "product_id");
            if (!records.contains(id))
                return fail(QStringLiteral("配置不存在"));
            Json data = Json::object();
            data["productId"] = id.toStdString();
            data["productConfig"] = records.value(id);
            return reply(res, 200, answerBody(1, QStringLiteral("获取成功"), data), kJson);
        }
        }
    }
};

ConfigService::ConfigService(Server &server) : d(std::make_shared<Impl>())
{
    d->server = &server;
    // The routes hold the state, not the service object, so a late request never sees a dead service.
    std::weak_ptr<Impl> weak = d;
    auto route = [weak](Operation op) {
        return [weak, op](const httplib::Request &req, httplib::Response &res) {
            if (const std::shared_ptr<Impl> d = weak.lock())
                d->answer(op, req, res);
            else
                res.status = 503;
        };
    };
    server.get("/api/admin/user/product/add", route(Operation::Add));
    server.get("/api/admin/user/product/list", route(Operation::List));
    server.post("/api/remote_config/set", route(Operation::Set));
    server.get("/api/remote_config/get", route(Operation::Get));
}

ConfigService::~ConfigService() = default;

QString ConfigService::baseUrl() const
{
    return d->server->baseUrl();
}

void ConfigService::setAccount(const QString &appId, const QString &appSecret)
{
    QMutexLocker lock(&d->mutex);
    d->appId = appId;
    d->appSecret = appSecret;
}

QString ConfigService::appId() const
{
    QMutexLocker lock(&d->mutex);
    return d->appId;
}

QString ConfigService::appSecret() const
{
    QMutexLocker lock(&d->mutex);
    return d->appSecret;
}

Json ConfigService::addProduct(const QString &name, const QString &desc)
{
    QMutexLocker lock(&d->mutex);
    return d->makeProduct(name, desc);
}

QList<Json> ConfigService::products() const
{
    QMutexLocker lock(&d->mutex);
    return d->products;
}

std::optional<Json> ConfigService::record(const QString &productId) const
{
    QMutexLocker lock(&d->mutex);
    if (!d->records.contains(productId))
        return std::nullopt;
    return Json::parse(d->records.value(productId), nullptr, false);
}

void ConfigService::setRecord(const QString &productId, const Json &record)
{
    // Plain dump (no blanks, non-ASCII as \u escapes): the client must read any valid JSON text.
    setRecordText(productId, record.dump(-1, ' ', true));
}

void ConfigService::setRecordText(const QString &productId, const std::string &jsonText)
{
    QMutexLocker lock(&d->mutex);
    d->records.insert(productId, jsonText);
}

QStringList ConfigService::receivedConfigs() const
{
    QMutexLocker lock(&d->mutex);
    return d->configs;
}

void ConfigService::queueAnswer(Operation op, int status, std::string body, std::string contentType)
{
    queueHandler(
        op, [status, body = std::move(body), contentType = std::move(contentType)](
                const httplib::Request &, httplib::Response &res) { reply(res, status, body, contentType); });
}

void ConfigService::queueHandler(Operation op, const Handler &handler)
{
    QMutexLocker lock(&d->mutex);
    d->scripted[int(op)].enqueue(handler);
}

std::string ConfigService::answerBody(int code, const QString &msg, const Json &data)
{
    Json answer = Json::object();
    answer["code"] = code;
    answer["msg"] = msg.toStdString();
    answer["data"] = data;
    return answer.dump();
}

QList<QPair<QString, QString>> ConfigService::parseQuery(const std::string &target)
{
    QList<QPair<QString, QString>> params;
    const QByteArray bytes = QByteArray::fromStdString(target);
    const int question = bytes.indexOf('?');
    if (question < 0 || question + 1 == bytes.size())
        return params;
    for (const QByteArray &pair : bytes.mid(question + 1).split('&')) {
        const int eq = pair.indexOf('=');
        const QByteArray key = eq < 0 ? pair : pair.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        params.append({QUrl::fromPercentEncoding(key), QUrl::fromPercentEncoding(value)});
    }
    return params;
}

} // namespace standin
