#pragma once
// Stand-in of the remote configuration service, on a standin::Server.
//
// Protocol, as the program speaks it: every operation is a request whose parameters all sit in the address
// ("key=value" joined by "&", values as sent; only %XX is decoded and "+" stays "+", since the client sends
// Base64 text unescaped). Answers are JSON objects {"code": 1 or 0, "msg": text, "data": payload}.
//
//   GET  /api/admin/user/product/add   name, desc, user_id, app_id, app_secret  -> data: the new product
//   GET  /api/admin/user/product/list  user_id, app_id, app_secret              -> data: [products]
//   POST /api/remote_config/set        user_id, secret, product_id, config, app_id, app_secret
//                                       -> msg "配置设置成功" when stored
//   GET  /api/remote_config/get        user_id, secret, product_id, app_id, app_secret
//                                       -> data: {"productConfig": the stored record as JSON text}
//
// A request with another app_id/app_secret (or user_id other than app_id), a missing parameter, an unknown
// product or a wrong product secret answers code 0 with a Chinese message. "config" must be padded standard
// Base64 of UTF-8 JSON text of an object; it is stored as decoded and handed out again, as that JSON text, by
// get. Scripted answers (queueAnswer / queueHandler) replace the next answers of one operation, for faults.
// The requests themselves are recorded by the Server.
#include "standin.h"

namespace standin {

class ConfigService
{
public:
    enum class Operation { Add, List, Set, Get };

    // Routes the four operations on `server`, which must outlive this object's use.
    explicit ConfigService(Server &server);
    ~ConfigService();
    ConfigService(const ConfigService &) = delete;
    ConfigService &operator=(const ConfigService &) = delete;

    QString baseUrl() const; // for SONVIRE_CONFIG_URL

    // The account. Defaults: appId() "sonvire-test", appSecret() "k+Y/3x=q" (with "+", "/" and "=", which
    // must arrive unchanged).
    void setAccount(const QString &appId, const QString &appSecret);
    QString appId() const;
    QString appSecret() const;

    // Adds a product as the service's add operation does and returns its record: "productId" ("prod-N"),
    // "secret" (with "+", "/", "="), "createTime", "description", "productName", "productType".
    Json addProduct(const QString &name, const QString &desc = {});
    QList<Json> products() const;

    // The record stored for a product (by set, or by setRecord); nullopt when none.
    std::optional<Json> record(const QString &productId) const;
    // Stores a record as set would; get hands it out as JSON text (members in the given order).
    void setRecord(const QString &productId, const Json &record);
    // Stores the text that get puts into "productConfig" as it is, for malformed records.
    void setRecordText(const QString &productId, const std::string &jsonText);
    // The "config" parameter of every set request received, as sent (Base64 text), in order.
    QStringList receivedConfigs() const;

    // The next request of `op` is answered with `status` and `body` instead (queued answers are used in
    // order).
    void queueAnswer(Operation op, int status, std::string body,
                     std::string contentType = "application/json; charset=utf-8");
    // The next request of `op` is answered by `handler` instead (e.g. a redirect to a missing page).
    void queueHandler(Operation op, const Handler &handler);

    // Answer bodies of the protocol.
    static std::string answerBody(int code, const QString &msg, const Json &data = nullptr);

    // Parameters of a request target, split at "&" and the first "=", %XX decoded, "+" kept; in order.
    static QList<QPair<QString, QString>> parseQuery(const std::string &target);

private:
    struct Impl;
    std::shared_ptr<Impl> d;
};

} // namespace standin
