#pragma once
// The working folder below the user's home directory: "/.velquor/app" for the web application's records
// and "/.velquor/data" for the day cache and the candle source's temporary files. Both texts are fixed at
// first use, when the folders are also created (once per process, even with many threads). The data part
// is a small store of JSON documents addressed by keys: relative path texts below the data folder, joined
// with "/" (a key that begins with "/" gives a doubled separator, which counts as one).
// All of it is process-wide; every function is safe from any thread. Callers keep two writes of one key,
// or a read and a write, apart.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/file_util.h"
#include "common/json_writer.h"

namespace marovex::market {

// A key that cannot be read or written: missing or unreadable file, JSON that does not fit the type,
// a folder that cannot be made, a key that would leave the data folder.
class WorkingFolderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How a type is stored as JSON: specialise with
//   static void write(common::JsonWriter&, const T&);
//   static T read(std::string& text);  // text has at least JSON_READ_PADDING spare capacity
template <class T>
struct JsonCodec;

class WorkingFolder {
 public:
  static constexpr size_t JSON_READ_PADDING = 64;  // what the JSON reader may look past the end

  static const std::string& APP_FOLDER();
  static const std::string& TMP_FOLDER();

  // The data folder's path text + "/" + key; throws WorkingFolderError for an empty key or one with a ".."
  // part or a NUL byte.
  static std::string pathOf(std::string_view key);

  // True when a file or folder exists at the key's path.
  static bool exist(std::string_view key);

  // The key's file read as a T; every failure throws WorkingFolderError, never an empty value.
  template <class T>
  static T load(std::string_view key) {
    const std::string path = pathOf(key);
    try {
      std::string text = common::readWholeFile(path, JSON_READ_PADDING);
      return JsonCodec<T>::read(text);
    } catch (const std::exception& e) {
      throw WorkingFolderError("Cannot load " + path + ": " + e.what());
    }
  }

  // Writes the value as JSON to the key's file, creating missing parent folders and replacing any earlier
  // content at once (a failed write leaves the earlier file, or none).
  template <class T>
  static void save(std::string_view key, const T& value) {
    const std::string path = pathOf(key);
    try {
      common::JsonWriter writer;
      JsonCodec<T>::write(writer, value);
      writeText(path, writer.text());
    } catch (const std::exception& e) {
      throw WorkingFolderError("Cannot save " + path + ": " + e.what());
    }
  }

 private:
  static void writeText(const std::string& path, std::string_view text);
};

}  // namespace marovex::market
