/*
 * Loads, saves and previews a product's website, stores its images, and passes questions to the
 * assistant. JSON routes decode the body and hand it to the website services; the upload route
 * instead pulls a multipart form piece by piece. Previewing renders the data in the request, so a
 * client needs no save beforehand. The body limits set at registration must fit what the handlers
 * read.
 */
#include "api/http/website.hpp"
#include "api/http/lanes.hpp"

#include <array>

#include "core/error.hpp"
#include "core/saved_fields.hpp"
#include "http/json_body.hpp"
#include "http/multipart.hpp"
#include "services/website/assets.hpp"
#include "services/website/assistant.hpp"
#include "services/website/page_data.hpp"
#include "services/website/storage.hpp"

namespace qorva {
namespace {

// The saved data may be 2 MiB of compact JSON; the body wraps it, perhaps
// with indentation, so the route reads a little more than the default.
constexpr std::size_t kWebsiteBodyLimit = 4u << 20;

// Being noreturn lets the catch blocks in read_website_asset_form end with this call without
// returning a value.
[[noreturn]] void asset_form_invalid() { throw bad_request("product.website.assetMultipartInvalid"); }

// The bytes of the form's first "file" part, refused while it arrives once
// it passes the size limit; nothing after that part is read.
std::string read_website_asset_form(const HttpRequest& request) {
    // A missing header becomes empty text, so it ends in the same 400 as a header without a usable
    // boundary.
    const auto boundary = multipart_boundary(request.header("content-type").value_or(""));
    if (!boundary) throw RequestRejection(400, "Invalid `boundary` for `multipart/form-data` request");
    if (!request.read_body) asset_form_invalid();
    MultipartReader form(*boundary, request.read_body);
    // Each pull from the form can fail because its format is bad or because the body stops
    // arriving. Both become the same client error here; other exceptions pass through unchanged.
    const auto guarded = [](auto&& step) {
        try {
            return step();
        } catch (const MultipartError&) {
            asset_form_invalid();
        } catch (const BodyReadError&) {
            asset_form_invalid();
        }
    };
    std::optional<MultipartPart> part;
    // The body is empty because the condition does the work: it fetches a part, stops at the end
    // of the form, and skips parts with other names. For "title", "file", "file" it stops at the
    // second part.
    while ((part = guarded([&] { return form.next_part(); })) && part->name != "file") {
    }
    // This covers a form with no "file" part. A part that exists but holds no bytes passes, and
    // the function returns an empty string.
    if (!part) throw bad_request("product.website.assetMissing");
    std::string image;
    std::array<char, 64 * 1024> chunk{};
    while (const std::size_t got = guarded([&] { return form.read(chunk.data(), chunk.size()); })) {
        // The check runs before the append, so image never exceeds the limit and the subtraction
        // cannot wrap. With a limit of 100 and 90 bytes held, a chunk of 10 is taken and one of 11
        // is refused.
        if (got > website::kMaxWebsiteAssetBytes - image.size()) throw bad_request("product.website.assetTooLarge");
        image.append(chunk.data(), got);
    }
    return image;
}

}  // namespace

HttpResponse get_website_handler(const AppState& state, HttpRequest& request) {
    return json_response(website::get_website(state, path_param_i64(request, "id")).to_json());
}

HttpResponse save_website_handler(const AppState& state, HttpRequest& request) {
    const std::int64_t id = path_param_i64(request, "id");
    auto [data, base] = read_json_record(request, "WebsiteInput", [](const RecordReader& reader) {
        // A member that is found is copied as raw JSON. Only when find returns nothing is required
        // called, which leaves reporting the absence to the reader.
        const Json* member = reader.find("data");
        Json data = member ? *member : reader.required<Json>("data");
        return std::pair{std::move(data), read_save_base(reader)};
    });
    return json_response(website::save_website(state, id, std::move(data), base).to_json());
}

HttpResponse upload_website_asset(const AppState& state, HttpRequest& request) {
    const std::int64_t id = path_param_i64(request, "id");
    // The whole image is in memory before storing begins, so an upload that is refused or breaks
    // off never reaches the store.
    const std::string image = read_website_asset_form(request);
    Json answer = Json::object();
    answer["src"] = website::store_website_asset(state, id, image);
    return json_response(answer);
}

HttpResponse website_assistant_handler(const AppState& state, HttpRequest& request) {
    const std::int64_t id = path_param_i64(request, "id");
    const auto input = decode_json_body(request, [](const Json& body) { return website::read_assistant_input(body); });
    return json_response(website::website_assistant(state, id, input).to_json());
}

HttpResponse render_website_draft_handler(const AppState& state, HttpRequest& request) {
    const std::int64_t id = path_param_i64(request, "id");
    auto [data, page_path] = read_json_record(request, "WebsiteDraft", [](const RecordReader& reader) {
        const Json* member = reader.find("data");
        Json data = member ? *member : reader.required<Json>("data");
        return std::pair{std::move(data), reader.value_or<std::string>("pagePath", "")};
    });
    HttpResponse response = HttpResponse::text(200, website::render_website_draft(state, id, std::move(data), page_path));
    // Set after text() has built the response, because the rendered draft has to be shown as HTML
    // rather than plain text.
    response.set_header("content-type", "text/html; charset=utf-8");
    // Opened on its own, the page's own code still runs in no origin of ours.
    response.set_header("content-security-policy", "sandbox");
    return response;
}

void register_website_routes(RouteTable& routes) {
    routes.get("/products/{id}/website", get_website_handler);
    routes.put("/products/{id}/website", save_website_handler, {.body_limit = kWebsiteBodyLimit});
    // read_website_asset_form needs request.read_body, so this route must keep its streamed body;
    // without a reader the form is refused as invalid.
    routes.post("/products/{id}/website/assets", upload_website_asset,
                {.body_limit = website::kWebsiteAssetBodyLimit, .streamed_body = true});
    // The assistant asks the model inside its request.
    routes.post("/products/{id}/website/assistant", website_assistant_handler, {.gate = model_call_gate("id")});
    // The editor's live preview of data not saved yet.
    routes.post("/products/{id}/website/render", render_website_draft_handler, {.body_limit = kWebsiteBodyLimit});
}

}  // namespace qorva
