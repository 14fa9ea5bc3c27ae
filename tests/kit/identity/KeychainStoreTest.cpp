#include "tovari/KeychainStore.h"

#include "tovari/AppInfo.h"
#include "platform/secret/GenericPasswordSchema.h"
#include "tovari/DeviceIdentity.h"

#include "Printers.h"
#include "TestServices.h"

#include <gtest/gtest.h>

#include <QUuid>


namespace tovari {
namespace {

using KeychainStore::genericPasswordSchema;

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

    // Items under the application's service and this account, asked of the Secret Service
    // itself rather than through libsecret's item objects.
    int itemCount() const
    {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) {
            ADD_FAILURE() << "no session bus: " << error->message;
            g_error_free(error);
            return -1;
        }
        GVariantBuilder attributes;
        g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(&attributes, "{ss}", "service", AppInfo::kIdentifier);
        g_variant_builder_add(&attributes, "{ss}", "account", account_.toUtf8().constData());
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
            "SearchItems", g_variant_new("(a{ss})", &attributes), G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, &error);
        g_object_unref(bus);
        if (!reply) {
            ADD_FAILURE() << "search failed: " << error->message;
            g_error_free(error);
            return -1;
        }
        GVariant* unlocked = g_variant_get_child_value(reply, 0);
        GVariant* locked = g_variant_get_child_value(reply, 1);
        const auto count = static_cast<int>(g_variant_n_children(unlocked) + g_variant_n_children(locked));
        g_variant_unref(unlocked);
        g_variant_unref(locked);
        g_variant_unref(reply);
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
