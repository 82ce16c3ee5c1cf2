#include "main/setup.h"

#include <filesystem>
#include <string>
#include <utility>

#include "accounts/account_store.h"
#include "accounts/app_data.h"
#include "base/file_io.h"
#include "base/file_lock.h"
#include "workspace/file_key.h"
#include "workspace/workspace_names.h"

namespace tavin {

namespace {

// Two programs on one folder would each write over what the other saved,
// unseen: the second one does not start.
Result<FileLock> lock_data_folder(const std::filesystem::path& dir) {
  Result<LockAttempt> attempt = LockAttempt::take(dir / kDataFolderLockName);
  if (!attempt.ok()) {
    return make_error(attempt.error_kind(),
                      "Could not lock the data folder " + path_to_text(dir) + ": " + attempt.error());
  }
  if (attempt->lock.held()) return std::move(attempt->lock);
  std::string text = "The data folder " + path_to_text(dir) + " is in use by another TavinDB Studio";
  if (attempt->holder > 0) text += " (process " + std::to_string(attempt->holder) + ")";
  return make_error(ErrorKind::kConflict, text + ".");
}

}  // namespace

Result<std::unique_ptr<AppState>> setup_application(AppHandle& app) {
  Result<std::filesystem::path> dir = app.app_data_dir();
  if (!dir.ok()) return std::move(dir).take_error();

  if (Status made = tavin::create_directories(*dir); !made.ok()) return std::move(made).take_error();
  // Before anything in the folder is touched, temporary files included.
  Result<FileLock> lock = lock_data_folder(*dir);
  if (!lock.ok()) return std::move(lock).take_error();
  // Nothing else would ever remove what saves cut short by a crash left.
  remove_abandoned_save_files(*dir);

  const std::filesystem::path users_file = account_store_in(*dir);

  // The default key must be settled before anything is decrypted: the older
  // store is only taken over when it opens under the current key.
  if (Status key = load_default_key_setting(); !key.ok()) return std::move(key).take_error();

  if (Status migrated = migrate_legacy_users_file(users_file); !migrated.ok()) {
    return std::move(migrated).take_error();
  }

  Result<AppData> data = open_app_data("", *dir);
  if (!data.ok()) return std::move(data).take_error();

  return std::make_unique<AppState>(std::move(data).value(), std::move(lock).value());
}

}  // namespace tavin
