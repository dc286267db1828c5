// The remote configuration client's readers of status-200 answers, fed by a loopback server: the version
// record (get_remote_config) and the product list (get_product_list, product_keys). Properties: a record
// comes back exactly when the answer holds one by the protocol's rules, with the members' texts as sent; a
// refused answer leaves a WARNING; the application secret appears in no log line; the product keys are
// those of the product at the index asked for.
#include "checkupdate.h"
#include "fuzz_support.h"
#include "loopback.h"

#include <cstdlib>

using platform::json::Json;

namespace {

const char kSecret[] = "FuzzAppSecret-2c9e41";

QString text(const Json &v)
{
    const auto &s = v.get_ref<const std::string &>();
    return QString::fromUtf8(s.data(), int(s.size()));
}

// The "data" of an answer whose "code" is the number 1; null otherwise.
Json dataOf(const QByteArray &body)
{
    const std::optional<Json> answer = platform::json::parse(body);
    if (!answer || !answer->is_object() || !answer->contains("code"))
        return nullptr;
    const Json &code = (*answer)["code"];
    if (!code.is_number() || code != 1 || !answer->contains("data"))
        return nullptr;
    return (*answer)["data"];
}

std::optional<RemoteConfig> expectedRecord(const QByteArray &body)
{
    const Json data = dataOf(body);
    if (!data.is_object() || !data.contains("productConfig") || !data["productConfig"].is_string())
        return std::nullopt;
    const std::optional<Json> record =
        platform::json::parse(QByteArray::fromStdString(data["productConfig"].get<std::string>()));
    if (!record || !record->is_object())
        return std::nullopt;
    RemoteConfig r;
    for (const auto &[key, into] : {std::pair<const char *, QString *>{"version", &r.version},
                                    {"downloadpath", &r.downloadpath},
                                    {"information", &r.information}}) {
        if (!record->contains(key) || !(*record)[key].is_string())
            return std::nullopt;
        *into = text((*record)[key]);
    }
    if (record->contains("signature")) {
        if (!(*record)["signature"].is_string())
            return std::nullopt;
        r.signature = text((*record)["signature"]);
    }
    return r;
}

void checkNoSecretLogged()
{
    for (const QString &line : fuzz::logCounts().all)
        FUZZ_CHECK(!line.contains(QLatin1String(kSecret)));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silenceLogging();
    setenv("SONVIRE_CONFIG_URL", fuzz::Loopback::instance().url().toUtf8().constData(), 1);
    setenv("SONVIRE_APP_ID", "fuzz-app", 1);
    setenv("SONVIRE_APP_SECRET", kSecret, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t control = in.byte();
    fuzz::Reply reply;
    reply.body = in.rest();
    fuzz::Loopback::instance().serve({reply});
    fuzz::resetLog();

    if (control % 2 == 0) {
        const std::optional<RemoteConfig> got =
            get_remote_config(APP_ID(), APP_SECRET(), "product-secret", "7");
        const std::optional<RemoteConfig> want = expectedRecord(reply.body);
        FUZZ_CHECK(got.has_value() == want.has_value());
        if (got) {
            FUZZ_CHECK(got->version == want->version);
            FUZZ_CHECK(got->downloadpath == want->downloadpath);
            FUZZ_CHECK(got->information == want->information);
            FUZZ_CHECK(got->signature == want->signature);
        } else {
            FUZZ_CHECK(fuzz::logCounts().warning > 0);
        }
        // The request named the product and went to the operation's path.
        const QList<fuzz::Received> requests = fuzz::Loopback::instance().received();
        FUZZ_CHECK(requests.size() == 1);
        FUZZ_CHECK(
            requests[0].head.startsWith("GET /api/remote_config/get?user_id=fuzz-app&secret=product-secret"
                                        "&product_id=7&app_id=fuzz-app&app_secret="));
        checkNoSecretLogged();
        return 0;
    }

    const std::optional<Json> list = get_product_list(APP_ID(), APP_SECRET());
    const Json want = dataOf(reply.body);
    FUZZ_CHECK(list.has_value() == want.is_array());
    if (!list) {
        FUZZ_CHECK(fuzz::logCounts().warning > 0);
        checkNoSecretLogged();
        return 0;
    }
    FUZZ_CHECK(*list == want);
    const int index = (control >> 1) % 4 - 1; // -1 to 2: the gate takes the second product
    QString why;
    const std::optional<ProductKeys> keys = product_keys(*list, index, &why);
    bool valid = index >= 0 && size_t(index) < list->size() && (*list)[size_t(index)].is_object();
    if (valid) {
        const Json &p = (*list)[size_t(index)];
        valid = p.contains("productId") && p["productId"].is_string() && p.contains("secret") &&
                p["secret"].is_string();
    }
    FUZZ_CHECK(keys.has_value() == valid);
    if (keys) {
        const Json &p = (*list)[size_t(index)];
        FUZZ_CHECK(keys->productId == text(p["productId"]));
        FUZZ_CHECK(keys->secret == text(p["secret"]));
    } else {
        FUZZ_CHECK(!why.isEmpty());
    }
    checkNoSecretLogged();
    return 0;
}
