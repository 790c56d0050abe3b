#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "io/Utf16Windows.h"
#include "ui/UserSettings.h"

namespace pelto::ui {
namespace {

class RegistryKey {
public:
  RegistryKey() = default;
  ~RegistryKey() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

private:
  HKEY key_ = nullptr;
};

// The value as QSettings would read it as text: REG_SZ and REG_EXPAND_SZ through its '@'
// forms, a REG_MULTI_SZ list joined with commas, numbers in decimal; nullopt for the rest.
std::optional<std::string> valueText(DWORD type, const std::vector<BYTE>& data) {
  const auto units = [&] {
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    return text;
  };
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      std::wstring text = units();
      // The stored terminator, and anything after an embedded one, as the registry reads it.
      if (const std::size_t end = text.find(L'\0'); end != std::wstring::npos) text.resize(end);
      return qsettingsText(io::narrow(text));
    }
    case REG_MULTI_SZ: {
      const std::wstring text = units();
      std::string joined;
      bool first = true;
      for (std::size_t at = 0; at < text.size() && text[at] != L'\0';) {
        const std::size_t end = std::min(text.find(L'\0', at), text.size());
        if (!first) joined += ',';
        joined += io::narrow(std::wstring_view(text).substr(at, end - at));
        first = false;
        at = end + 1;
      }
      return joined;
    }
    case REG_DWORD:
      if (data.size() < sizeof(DWORD)) return std::nullopt;
      {
        DWORD v = 0;
        std::memcpy(&v, data.data(), sizeof v);
        return std::to_string(static_cast<std::int32_t>(v));
      }
    case REG_QWORD:
      if (data.size() < sizeof(std::uint64_t)) return std::nullopt;
      {
        std::uint64_t v = 0;
        std::memcpy(&v, data.data(), sizeof v);
        return std::to_string(static_cast<std::int64_t>(v));
      }
    default:
      return std::nullopt;
  }
}

// The values of one key of HKEY_CURRENT_USER, through the wide-character registry calls.
// Writes are held until commit(), which creates the key when needed.
class RegistrySettingsStore final : public SettingsStore {
public:
  explicit RegistrySettingsStore(std::wstring key) : key_(std::move(key)) {}

  std::optional<std::string> read(std::string_view name) const override {
    if (const auto it = pending_.find(name); it != pending_.end()) return it->second;
    RegistryKey key;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_QUERY_VALUE, key.out()) != ERROR_SUCCESS)
      return std::nullopt;
    const std::wstring valueName = io::widen(name);
    for (int attempt = 0; attempt < 4; ++attempt) {  // the value may grow between the two calls
      DWORD type = 0, size = 0;
      if (::RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
      std::vector<BYTE> data(size);
      const LONG status = ::RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &type, data.data(), &size);
      if (status == ERROR_MORE_DATA) continue;
      if (status != ERROR_SUCCESS) return std::nullopt;
      data.resize(size);
      return valueText(type, data);
    }
    return std::nullopt;
  }

  void write(std::string_view name, std::string_view value) override {
    pending_.insert_or_assign(std::string(name), std::string(value));
  }

  bool commit() override {
    if (pending_.empty()) return true;
    RegistryKey key;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                          key.out(), nullptr) != ERROR_SUCCESS)
      return false;
    bool stored = true;
    for (const auto& [name, value] : pending_) {
      const std::wstring text = io::widen(qsettingsStoredText(value));
      const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
      stored = ::RegSetValueExW(key.get(), io::widen(name).c_str(), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(text.c_str()), bytes) == ERROR_SUCCESS &&
               stored;
    }
    if (stored) pending_.clear();
    return stored;
  }

  std::string location() const override { return "HKEY_CURRENT_USER\\" + io::narrow(key_); }

private:
  std::wstring key_;
  std::map<std::string, std::string, std::less<>> pending_;
};

std::string keyName(std::string_view organisation) { return "SOFTWARE\\" + std::string(organisation); }

}  // namespace

std::unique_ptr<SettingsStore> openUserSettings(std::string_view organisation) {
  return std::make_unique<RegistrySettingsStore>(io::widen(keyName(organisation)));
}

std::string userSettingsLocation(std::string_view organisation) {
  return "HKEY_CURRENT_USER\\" + keyName(organisation);
}

}  // namespace pelto::ui
