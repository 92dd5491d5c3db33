/*
 * Serves the install packages of a product: upload, list, select and delete. An upload is not
 * decoded up front; the handler finds the multipart boundary, wraps the request's body reader in a
 * PackageFileSource and lets the package service pull the file through it. The other handlers only
 * read path ids and pass them on.
 */
#include "api/http/packages.hpp"

#include <type_traits>

#include "core/error.hpp"
#include "http/json_body.hpp"
#include "http/multipart.hpp"
#include "services/packages/package_list.hpp"
#include "services/packages/package_upload.hpp"

namespace qorva {
namespace {

// The first "file" field of the request's multipart body, read as it arrives.
class MultipartPackageFile final : public PackageFileSource {
public:
    // Takes the request's body reader rather than a finished body, so the form is parsed as the
    // service asks for more.
    MultipartPackageFile(std::string boundary, HttpRequest& request) : form_(std::move(boundary), request.read_body) {}

    // The outer optional is empty when the form ends without a "file" part; otherwise the inner
    // one carries that part's file name.
    std::optional<std::optional<std::string>> find_file() override {
        std::optional<MultipartPart> part;
        // Skips parts with other names: for the parts "note" and "file" it stops at the second.
        // The test of part comes before part->name, as the end of the form leaves part empty.
        while ((part = guarded([&] { return form_.next_part(); })) && part->name != "file") {
        }
        if (!part) return std::nullopt;
        return part->file_name;
    }

    std::size_t read(char* buffer, std::size_t size) override {
        // Reads on from the form's current part, so find_file must have found the file first.
        return guarded([&] { return form_.read(buffer, size); });
    }

private:
    // A body that cannot be read as the form is the package's own 400.
    template <class Step>
    static std::invoke_result_t<Step> guarded(Step&& step) {
        // Both next_part and read go through here, so a fault in the middle of the file gets the
        // same error as one in a part's header. Other exceptions pass through unchanged.
        try {
            return step();
        } catch (const MultipartError&) {
            throw bad_request("package.multipartInvalid");
        } catch (const BodyReadError&) {
            throw bad_request("package.multipartInvalid");
        }
    }

    MultipartReader form_;
};

}  // namespace

HttpResponse upload_package_handler(const AppState& state, HttpRequest& request) {
    const auto product_id = path_param_i64(request, "id");
    const auto boundary = multipart_boundary(request.header("content-type").value_or(""));
    // Refused before the form reader is built, since it cannot split the body without a boundary.
    if (!boundary) throw RequestRejection(400, "Invalid `boundary` for `multipart/form-data` request");
    MultipartPackageFile file(*boundary, request);
    return json_response(upload_package(state, product_id, file).to_json());
}

HttpResponse list_packages_handler(const AppState& state, HttpRequest& request) {
    return json_response(list_packages(state, path_param_i64(request, "id")).to_json());
}

HttpResponse select_package_handler(const AppState& state, HttpRequest& request) {
    const auto id = path_param_i64(request, "id");
    const auto package_id = path_param_i64(request, "package_id");
    return json_response(select_package(state, id, package_id).to_json());
}

HttpResponse delete_package_handler(const AppState& state, HttpRequest& request) {
    const auto id = path_param_i64(request, "id");
    const auto package_id = path_param_i64(request, "package_id");
    delete_package(state, id, package_id);
    return HttpResponse::empty(204);
}

void register_packages_routes(RouteTable& routes) {
    // The package is written to disk while it arrives, never held whole in memory.
    routes.post("/products/{id}/packages", upload_package_handler,
                {.body_limit = kPackageMaxBytes, .streamed_body = true});
    routes.get("/products/{id}/packages", list_packages_handler);
    routes.put("/products/{id}/packages/{package_id}", select_package_handler);
    routes.del("/products/{id}/packages/{package_id}", delete_package_handler);
}

}  // namespace qorva
