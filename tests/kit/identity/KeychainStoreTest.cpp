#include "tovari/KeychainStore.h"

#include "tovari/AppInfo.h"
#include "tovari/DeviceIdentity.h"

#include "Printers.h"
#include "TestServices.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <libsecret/secret.h>

namespace tovari {
namespace {

// The attributes the host's items carry, matched without the schema name.
const SecretSchema* genericPasswordSchema()
{
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "test.GenericPassword";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

class KeychainStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::haveKeyring());
        account_ = QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }

    void TearDown() override { clear(account_); }

    static void clear(const QString& account)
    {
        secret_password_clear_sync(genericPasswordSchema(), nullptr, nullptr, "service", AppInfo::kIdentifier,
                                   "account", account.toUtf8().constData(), nullptr);
    }

    // Items under the application's service and this account.
    int itemCount() const
    {
        GError* error = nullptr;
        GList* items = secret_password_search_sync(genericPasswordSchema(), SECRET_SEARCH_ALL, nullptr, &error,
                                                   "service", AppInfo::kIdentifier, "account",
                                                   account_.toUtf8().constData(), nullptr);
        if (error) {
            ADD_FAILURE() << "search failed: " << error->message;
            g_error_free(error);
        }
        const int count = static_cast<int>(g_list_length(items));
        g_list_free_full(items, g_object_unref);
        return count;
    }

    QString account_;
};

TEST_F(KeychainStoreTest, StoresAndReadsBackUnderTheApplicationService)
{
    EXPECT_EQ(KeychainStore::string(account_), std::nullopt) << "absent account";
    const QString value = QStringLiteral("sëcret — ✓ 😀");
    ASSERT_TRUE(KeychainStore::set(value, account_));
    EXPECT_EQ(KeychainStore::string(account_), value);
    EXPECT_EQ(itemCount(), 1);
}

TEST_F(KeychainStoreTest, SetUpdatesTheItemInPlace)
{
    ASSERT_TRUE(KeychainStore::set(QStringLiteral("first"), account_));
    ASSERT_TRUE(KeychainStore::set(QStringLiteral("second"), account_));
    EXPECT_EQ(KeychainStore::string(account_), QStringLiteral("second"));
    EXPECT_EQ(itemCount(), 1);
}

TEST_F(KeychainStoreTest, ItemThatIsNotUtf8ReadsAsNothing)
{
    static const char bytes[] = "\xff\xfe\x80 not text";
    SecretValue* value = secret_value_new(bytes, sizeof bytes - 1, "application/octet-stream");
    GError* error = nullptr;
    const gboolean stored = secret_password_store_binary_sync(genericPasswordSchema(), SECRET_COLLECTION_DEFAULT,
                                                              "binary", value, nullptr, &error, "service",
                                                              AppInfo::kIdentifier, "account",
                                                              account_.toUtf8().constData(), nullptr);
    secret_value_unref(value);
    ASSERT_TRUE(stored) << (error ? error->message : "");
    EXPECT_EQ(KeychainStore::string(account_), std::nullopt);
}

// The one test that uses the host's own account; tests run in parallel.
TEST_F(KeychainStoreTest, DeviceSecretIsMadeOnceAndReusedAcrossRuns)
{
    const QString account = QString::fromLatin1(DeviceIdentity::kSecretAccount);
    clear(account);
    const QString first = DeviceIdentity::obtainSecret(Environment());
    const QString second = DeviceIdentity::obtainSecret(Environment());
    EXPECT_EQ(second, first);
    EXPECT_EQ(KeychainStore::string(account), first);
    clear(account);
}

}  // namespace
}  // namespace tovari
