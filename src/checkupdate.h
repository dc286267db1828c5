#pragma once
// Client of the remote configuration service, which keeps one record of online parameters per product of
// the account. The newest release is published there as a version record ("version", "downloadpath",
// "information", and, for signed releases, "signature").
//
// Every operation is one HTTPS request of its own (no cookie or connection carries over) and blocks until
// its answer. A request that gets no answer, or an answer whose status is not 200, logs
// "Please check the net, can not connect the api!" at ERROR and ends the process at once with status 1: the
// operations return only on a status of 200. A status-200 answer that reports a failure, is not JSON or
// lacks a member that is read gives a WARNING line and the absent result.
//
// Each operation configures the process-wide logging first (a configuration made earlier stays in force).
// The request addresses carry APP_SECRET and are never logged.
#include "platform/json.h"

#include <QString>
#include <optional>

// The account's application id and secret at the service (settings SONVIRE_APP_ID, SONVIRE_APP_SECRET).
QString APP_ID();
QString APP_SECRET();

// The version record of a product, its members in the record's order.
struct RemoteConfig
{
    QString version;
    QString downloadpath; // share link of the update package
    QString information;  // release notes
    // Base64 Ed25519 signature of the package (see platform/signature.h); nullopt when the record has no
    // "signature" member, which is the case for unsigned records such as the maintenance entry's.
    std::optional<QString> signature;
};

// The "productId" and "secret" of one product record.
struct ProductKeys
{
    QString productId;
    QString secret;
};

// GET /api/admin/user/product/add. The new product record ("data") when "code" is 1.
std::optional<platform::json::Json> create_new_product(const QString &name, const QString &desc,
                                                       const QString &app_id, const QString &app_secret);

// GET /api/admin/user/product/list. The account's product records in the service's order (a JSON array)
// when "code" is 1. The members of the records are not checked here: read them with product_keys().
std::optional<platform::json::Json> get_product_list(const QString &app_id, const QString &app_secret);

// POST /api/remote_config/set with the record `config` (a JSON object of text members, in the order to
// publish) encoded into the address. Success is what the service's "msg" says; the result tells the same
// (true: "Product's configuration set success!" was logged), for callers that need an exit status.
bool set_remote_config(const QString &app_id, const QString &app_secret, const QString &product_secret,
                       const QString &product_id, const platform::json::Json &config);

// GET /api/remote_config/get. The product's version record when "code" is 1 and "data"."productConfig" is a
// JSON text of an object with the text members "version", "downloadpath" and "information" (and optionally
// "signature"); logs "productConfig:" with the record as received.
std::optional<RemoteConfig> get_remote_config(const QString &app_id, const QString &app_secret,
                                              const QString &product_secret, const QString &product_id);

// The "productId" and "secret" texts of the product at `index` of a product list. nullopt when the list has
// no such product or either member is missing or not a text; `why` then says which (for a log line).
std::optional<ProductKeys> product_keys(const platform::json::Json &product_list, int index,
                                        QString *why = nullptr);

// The product whose version record the tool reads and publishes: the account's second one.
struct ProductLookup
{
    enum Failure {
        NoList,   // get_product_list gave nothing (its WARNING is logged)
        TooFew,   // the list has fewer than two products
        Unusable, // the second product lacks a text "productId" or "secret"
    };
    std::optional<ProductKeys> keys; // nullopt: `failure` and `why` say why
    Failure failure = NoList;
    QString why; // product_keys' reason, for a log line
};
constexpr int kSecondProduct = 1;

// get_product_list(APP_ID(), APP_SECRET()), then product_keys of the product at kSecondProduct.
ProductLookup second_product();
