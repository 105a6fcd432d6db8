// Registration into a private registry: HKEY_CLASSES_ROOT and HKEY_LOCAL_MACHINE
// of this process point at scratch keys, so the failure paths and the version
// rule can be laid out without touching what other programs of the prefix see.
#include "moduletest.h"
#include "support/graph.h"

using namespace modtest;

namespace {

HKEY CreateKey(HKEY root, const std::string& path, DWORD options = REG_OPTION_NON_VOLATILE) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, options, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << path;
    return key;
}

void DeleteTree(HKEY root, const std::string& path) { RegDeleteTreeA(root, path.c_str()); }

class PrivateRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        m_base = "Software\\VornModuleTest\\" + std::to_string(GetCurrentProcessId());
        DeleteTree(HKEY_CURRENT_USER, m_base);
        m_classes = CreateKey(HKEY_CURRENT_USER, m_base + "\\Classes");
        m_machine = CreateKey(HKEY_CURRENT_USER, m_base + "\\Machine");
        ASSERT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, m_classes), ERROR_SUCCESS);
        ASSERT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, m_machine), ERROR_SUCCESS);
        ASSERT_TRUE(m_module.Load());
    }
    void TearDown() override {
        RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
        RegCloseKey(m_classes);
        RegCloseKey(m_machine);
        DeleteTree(HKEY_CURRENT_USER, m_base);
    }
    graph::ComScope m_com;
    Module m_module;
    std::string m_base;
    HKEY m_classes = nullptr, m_machine = nullptr;
};

}  // namespace

TEST_F(PrivateRegistry, RegistersIntoTheScratchKeys) {
    EXPECT_EQ(m_module.registerServer(), S_OK);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, ServerKey() + "\\InprocServer32", nullptr), Narrow(DllPath()));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, m_base + "\\Classes\\" + MediaTypeKey(kViso)));
    EXPECT_EQ(m_module.unregisterServer(), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ServerKey()));
}
