// Image upload and the plain files the backend serves: uploaded images,
// rescue lists, update archives.
#include <httplib.h>

#include <fstream>
#include <sstream>

#include "devserver/request_note.h"
#include "devserver/server.h"

namespace miraxo::devserver {

namespace {

/// The image type that the bytes really are; empty when not a supported image.
std::string sniffImage(const std::string& bytes) {
  // True when magic appears at byte offset at. The size check keeps compare from reading past the
  // end of a short upload.
  auto starts = [&](std::string_view magic, std::size_t at = 0) {
    return bytes.size() >= at + magic.size() && bytes.compare(at, magic.size(), magic) == 0;
  };
  if (starts("\xFF\xD8\xFF")) return "jpg";
  if (starts("\x89PNG\r\n\x1A\n")) return "png";
  if (starts("GIF87a") || starts("GIF89a")) return "gif";
  // WEBP needs the RIFF tag at the start and the WEBP tag at offset 8, so other RIFF files are not
  // taken for images.
  if (starts("RIFF") && starts("WEBP", 8)) return "webp";
  return {};
}

// Maps a sniffed extension to its MIME type. Anything else falls back to octet-stream, but the
// routes below only pass the four known extensions.
std::string mimeFor(const std::string& ext) {
  if (ext == "jpg") return "image/jpeg";
  if (ext == "png") return "image/png";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  return "application/octet-stream";
}

// Reads the whole file in binary mode into out. Returns false only when the file cannot be opened.
bool readFile(const std::filesystem::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

}  // namespace

void DevServer::addFileRoutes() {
  _server->Post("/api/user/upload-image", [this](const httplib::Request& req, httplib::Response& res) {
    auto fail = [&](const std::string& message) { sendJson(res, _backend.failure(message)); };
    auto& note = currentNote();
    // An injected business error is answered before the form is looked at.
    if (note.businessError) return fail(*note.businessError);
    if (!req.is_multipart_form_data()) return fail("请求格式无效：需要 multipart/form-data");
    if (!req.has_file("access_token")) return fail("缺少 access_token，请先登录");
    if (!req.has_file("file")) return fail("参数错误：缺少 file");
    Json payload = Json::object();
    payload["access_token"] = req.get_file_value("access_token").content;
    const auto file = req.get_file_value("file");
    // The logged copy records the file's name, declared type and size, but never its bytes.
    Json logged = maskSecrets(payload);
    logged["filename"] = file.filename;
    logged["content_type"] = file.content_type;
    logged["size"] = file.content.size();
    note.payload = logged;
    try {
      authenticate(_backend, payload);
    } catch (const ApiError& e) {
      return fail(e.what());
    }
    // The size, empty and format checks run only after authenticate has accepted the token.
    if (file.content.size() > kMaxImageBytes) return fail("图片过大：不能超过 5 MB");
    if (file.content.empty()) return fail("图片内容为空");
    const auto ext = sniffImage(file.content);
    if (ext.empty()) return fail("不支持的图片格式：仅支持 JPG、PNG、GIF、WEBP");
    // The declared type must match the sniffed one unless it is empty or application/octet-stream.
    // image/jpg is also accepted for JPEG. A PNG sent as image/jpeg is refused.
    const auto declared = file.content_type;
    if (declared != "application/octet-stream" && !declared.empty() && declared != mimeFor(ext) &&
        !(ext == "jpg" && declared == "image/jpg")) {
      return fail("图片类型与内容不符");
    }
    // The stored name is random plus the sniffed extension, and the client's filename is ignored.
    // The GET route below serves only names of 32 lowercase hex digits with one of the four
    // extensions.
    const auto name = randomHex(16) + "." + ext;
    const auto dir = _backend.dataDir / "uploads";
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(file.content.data(), static_cast<std::streamsize>(file.content.size()));
    out.close();
    // The stream state covers a failure to open, write or close the file.
    if (!out) return fail("图片保存失败");
    Json data = Json::object();
    // The URL is built from this request's base URL as reported by requestInfo.
    data["url"] = requestInfo(req).baseUrl + "/uploads/" + name;
    sendJson(res, _backend.success(std::move(data)));
  });

  _server->Get(R"(/uploads/([0-9a-f]{32})\.(jpg|png|gif|webp))",
               [this](const httplib::Request& req, httplib::Response& res) {
                 std::string bytes;
                 // Both parts come from the route pattern, so the name holds only hex digits and a
                 // fixed extension.
                 const auto name = req.matches[1].str() + "." + req.matches[2].str();
                 if (!readFile(_backend.dataDir / "uploads" / name, bytes)) {
                   res.status = 404;
                   return;
                 }
                 res.set_content(bytes, mimeFor(req.matches[2].str()));
               });

  _server->Get(R"(/rescue/([12])\.txt)", [this](const httplib::Request& req, httplib::Response& res) {
    // Rescue lists are stored as the JSON-encoded settings rescue.1 and rescue.2. Parsing runs
    // with exceptions off, so a missing setting, malformed JSON or a non-string value all end in
    // the same 404.
    const auto stored = _backend.store.setting("rescue." + req.matches[1].str());
    const auto value = stored ? Json::parse(*stored, nullptr, false) : Json();
    if (!value.is_string()) {
      res.status = 404;
      res.set_content("not found\n", "text/plain");
      return;
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_content(value.get<std::string>(), "text/plain; charset=utf-8");
  });

  // The first character cannot be a dot, so names such as .. or hidden files do not match. Names
  // run from 1 to 100 characters. Every file is sent as application/zip, whatever its content.
  _server->Get(R"(/updates/([A-Za-z0-9_-][A-Za-z0-9._-]{0,99}))",
               [this](const httplib::Request& req, httplib::Response& res) {
                 std::string bytes;
                 if (!readFile(_backend.dataDir / "updates" / req.matches[1].str(), bytes)) {
                   res.status = 404;
                   return;
                 }
                 res.set_content(bytes, "application/zip");
               });
}

}  // namespace miraxo::devserver
