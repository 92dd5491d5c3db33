// The observation side of the bridge with the real runner and Debian's
// chromium, headless, on the sample product: observations and probes of a
// real page, and screenshots whose stored pixels show every password field
// covered, also on a page that forbids inline styles and inside a frame.
#include <gtest/gtest.h>

#include <functional>

#include "api/http/explore_bridge_capture.hpp"
#include "core/error.hpp"
#include "http/route_table.hpp"
#include "services/exploration/bridge/agent_screenshot.hpp"
#include "services/exploration/live/bridge_registry.hpp"
#include "services/exploration/bridge/bridge_screenshots.hpp"
#include "services/exploration/bridge/intent_steps.hpp"
#include "services/exploration/bridge/observation.hpp"
#include "services/exploration/bridge/page_probe.hpp"
#include "services/exploration/runner/page_scripts.hpp"
#include "services/exploration/runner/recorded_events.hpp"
#include "services/exploration/live/recording.hpp"
#include "services/exploration/runner/runner_session.hpp"
#include "core/atomic_file.hpp"
#include "tests/runner/png_pixels.hpp"
#include "tests/runner/sample_app.hpp"
#include "tests/services/exploration/exploration_test_support.hpp"

namespace qorva::exploration {
namespace {

namespace fs = std::filesystem;

// Drives one headless chromium through the real runner and checks what the observation, probe,
// recorder and screenshot functions make of its pages. The browser and its page are shared by the
// tests of a suite and keep their state between them, so each test opens its page first; the
// product, session and evidence rows are made anew for each test. Commands to the browser go
// through the shared runner under its mutex: the helpers lock it themselves, and a test locks it
// when it hands the runner session to a function directly. BridgeRoutes puts the HTTP routes on
// top of the same browser.
class BridgeInBrowser : public testing::ExplorationFixture, public ::testing::Test {
protected:
    // Starting a browser is slow, so it happens once per suite and not per test. The sample server
    // comes up first because the fixture's constructor reads its address. BridgeRoutes inherits
    // these static functions, so googletest runs them again for that suite and both pointers are
    // assigned afresh.
    static void SetUpTestSuite() {
        app = new qorva::testing::SampleApp();
        // A pointer to the shared_ptr, so that the runner is released at a chosen moment in the
        // suite's tear-down and not during static destruction at exit.
        shared = new std::shared_ptr<SharedRunner>(std::make_shared<SharedRunner>());
        (*shared)->session = RunnerSession::spawn(
            RunnerLaunch{QORVA_RUNNER_NODE, fs::path(QORVA_RUNNER_ROOT) / "runner.js", QORVA_RUNNER_ROOT});
        (*shared)->session->send("browser", "launch",
                                 Json{{"browserExecutable", "/usr/bin/chromium"}, {"headless", true}, {"incognito", true}});
    }
    // The reverse of the set-up: the runner session is closed while the sample server still
    // answers, then this reference to the runner goes, then the server.
    static void TearDownTestSuite() {
        (*shared)->session->close();
        delete shared;
        delete app;
    }

    // Runs before each test, since googletest builds a new fixture object every time. The session
    // is a running one on outline node 11, the number the tests use again as the node of a step
    // and as the agent's scenario. The target shares the suite's runner and does not own a browser
    // of its own.
    BridgeInBrowser() {
        product = add_product("sample");
        session = add_session(product, "running", "2026-01-01T00:00:00.000Z", "outline_node_id", {std::int64_t{11}});
        target.runner = *shared;
        target.start_address = app->url();
    }

    // Holds the runner's mutex for exactly one command. Don't call it, or open and fill which use
    // it, from a block that already holds that mutex; such blocks work on the session directly.
    Json send(const std::string& command, const Json& params) {
        std::lock_guard lock((*shared)->mutex);
        return (*shared)->session->send("browser", command, params);
    }
    // The server's address already ends in a slash, so page names are given without one:
    // "index.html", not "/index.html".
    void open(const std::string& page) { send("navigate", Json{{"url", app->url() + page}}); }
    void fill(const std::string& selector, const std::string& value) {
        send("execute", Json{{"action", "fill"}, {"selector", selector}, {"value", value}});
    }

    // Pixels of a field's box in the stored picture that are not the mask colour.
    int unmasked_pixels(const StoredScreenshot& shot, const std::string& box_script) {
        // The stored file is read back from the evidence folder, data root / evidence / product /
        // session, so the check is on what was kept on disk and not on what the browser sent.
        const auto bytes = read_file_bytes(state.data_root / "evidence" / std::to_string(product) /
                                           std::to_string(session) / shot.relative_path);
        const auto png = qorva::testing::decode_png(bytes);
        // The box is measured after the picture was taken, so the page must not scroll or change
        // its layout between the two. Page coordinates are used as picture coordinates without
        // scaling.
        const Json box = send("observe", Json{{"script", box_script}});
        if (!box.is_object()) throw std::runtime_error("no box: " + box.dump());
        // Four pixels are left out on each side, which keeps borders, rounded corners and blended
        // edges out of the count. A field at x 16 with width 280 is checked from column 20 up to,
        // but not including, 292.
        const int x0 = box["x"].get<int>() + 4, y0 = box["y"].get<int>() + 4;
        const int x1 = box["x"].get<int>() + box["width"].get<int>() - 4;
        const int y1 = box["y"].get<int>() + box["height"].get<int>() - 4;
        // With no pixels to look at the count would be 0, which reads as fully masked, so a field
        // too small for the margin has to throw.
        if (x1 <= x0 || y1 <= y0) throw std::runtime_error("empty box");
        // A box the picture does not hold says nothing of its mask.
        if (box["x"].get<int>() < 0 || box["y"].get<int>() < 0 ||
            box["x"].get<int>() + box["width"].get<int>() > static_cast<int>(png.width) ||
            box["y"].get<int>() + box["height"].get<int>() > static_cast<int>(png.height)) {
            throw std::runtime_error("the box " + box.dump() + " lies outside the " + std::to_string(png.width) + "x" +
                                     std::to_string(png.height) + " picture");
        }
        // Counts pixels, not channels: one that differs in all three colours still adds one. The
        // mask is rgb(17, 24, 39) and a channel may be off by 2, so red passes from 15 to 19.
        int off = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                const auto [r, g, b] = png.rgb(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
                if (std::abs(r - 17) > 2 || std::abs(g - 24) > 2 || std::abs(b - 39) > 2) ++off;
            }
        }
        return off;
    }

    static inline qorva::testing::SampleApp* app = nullptr;
    static inline std::shared_ptr<SharedRunner>* shared = nullptr;
    std::int64_t product = 0;
    std::int64_t session = 0;
    CaptureTarget target;
};

// Rounds the origin up and the size down to get whole pixels. The right edge can still land just
// outside the field: x 10.1 with width 100 gives 11 to 111, while the field ends at 110.1. The
// four-pixel margin in unmasked_pixels absorbs that.
constexpr const char* kPasswordBox =
    "(() => { const r = document.querySelector('#password').getBoundingClientRect(); "
    "return {x: Math.ceil(r.x), y: Math.ceil(r.y), width: Math.floor(r.width), height: Math.floor(r.height)}; })()";

TEST_F(BridgeInBrowser, ObservationAndProbeOfTheSignInPage) {
    open("index.html");
    Observation o;
    {
        // The observation works on the runner session itself and not through send, so the lock is
        // taken here, in a block of its own that ends before the next fill needs it.
        std::lock_guard lock((*shared)->mutex);
        o = observe_with_retry(*(*shared)->session, app->url(), false);
    }
    EXPECT_EQ(o.device_kind, "web");
    EXPECT_EQ(o.url, app->url() + "index.html");
    EXPECT_EQ(o.title, "Sign in · Sample Tasks");
    EXPECT_NE(o.visible_text.find("Sign in"), std::string::npos);
    // Elements are compared as their whole JSON text, so an extra, missing or renamed member fails
    // the test as well as a wrong value.
    std::vector<std::string> elements;
    for (const auto& e : o.elements) elements.push_back(to_json_text(e));
    EXPECT_NE(std::find(elements.begin(), elements.end(),
                        R"({"disabled":false,"name":"E-mail","role":"textbox","selector":"#email"})"),
              elements.end());
    EXPECT_NE(std::find(elements.begin(), elements.end(),
                        R"({"disabled":false,"name":"Sign in","role":"button","selector":"#sign-in-button"})"),
              elements.end());
    // One name=state entry per field, joined by a bar. An untouched field reads as empty, whether
    // it is a password or not.
    EXPECT_EQ(o.form_state, "email=empty|password=empty");

    fill("#email", "abc");
    fill("#password", "secret-pass");
    PageProbe probe;
    {
        std::lock_guard lock((*shared)->mutex);
        o = capture_web_observation(*(*shared)->session, app->url(), false);
        probe = probe_page_with_retry(*(*shared)->session, app->url(), false);
    }
    // The FNV-1a value of "abc" in base 36 and its length; a password only says it is set.
    EXPECT_EQ(o.form_state, "email=7aigaz:3|password=set");
    EXPECT_EQ(o.form_state.find("secret"), std::string::npos);
    EXPECT_EQ(probe.title, "Sign in · Sample Tasks");
    EXPECT_EQ(probe.form_field_count, 2u);
    EXPECT_EQ(probe.element_count, 3u);
    EXPECT_FALSE(probe.loading);
    // "abd" is as long as "abc", so a signature built from lengths alone would stay the same; only
    // the changed letter can make it differ.
    fill("#email", "abd");
    PageProbe changed;
    {
        std::lock_guard lock((*shared)->mutex);
        changed = probe_page(*(*shared)->session, app->url(), false);
    }
    EXPECT_NE(changed.signature, probe.signature) << "typing changes the probe's signature";
    EXPECT_EQ(changed.text_length, probe.text_length);
}

TEST_F(BridgeInBrowser, ObserveScriptKeysSelectorsAndBounds) {
    open("index.html");
    const auto page = [&](const std::string& html) {
        // Dumping the markup as JSON turns it into a quoted and escaped JavaScript string, so
        // quotes inside the HTML cannot end the script's literal. The closing true keeps the
        // script from answering with the whole markup.
        send("observe", Json{{"script", "document.body.innerHTML = " + Json(html).dump() + "; true"}});
        // One lock spans the observation and the probe, so no other command can reach the page
        // between them and both describe the same content.
        std::lock_guard lock((*shared)->mutex);
        return std::pair(capture_web_observation(*(*shared)->session, app->url(), false),
                         probe_page(*(*shared)->session, app->url(), false));
    };
    std::string deep = "<span role=\"button\">Deep</span>";
    // Eight divs around the span, one more than its expected selector names.
    for (int i = 0; i < 8; ++i) deep = "<div>" + deep + "</div>";
    const auto [o, probe] = page("<button>Same</button><button id=\"later\">Same</button><section>" + deep +
                                 "</section><input type=\"checkbox\" name=\"agree\">"
                                 "<button style=\"display:none\">Hidden</button><div class=\"spinner\" style=\"display:none\"></div>");
    std::vector<std::string> elements;
    for (const auto& e : o.elements) elements.push_back(to_json_text(e));
    std::string path;
    // The selector path is cut to eight parts, counted from the element upwards: seven divs and
    // the span. The outermost div and the section above it do not appear.
    for (int i = 0; i < 7; ++i) path += "div:nth-of-type(1) > ";
    path += "span:nth-of-type(1)";
    // Five controls are on the page and three are expected. The two buttons named Same share role
    // and name and become one entry, which carries the selector #later; the button with
    // display:none is left out. The order is not the page's: Deep stands after both Same buttons
    // there but comes first here.
    EXPECT_EQ(elements, (std::vector<std::string>{
                            R"({"disabled":false,"name":"Deep","role":"button","selector":")" + path + "\"}",
                            R"({"disabled":false,"name":"Same","role":"button","selector":"#later"})",
                            R"({"disabled":false,"name":"agree","role":"checkbox","selector":"input[name=\"agree\"]"})"}));
    EXPECT_EQ(o.total_elements, 3u);
    EXPECT_EQ(o.form_state, "agree=unchecked");
    EXPECT_FALSE(o.truncated);
    EXPECT_TRUE(probe.loading) << "a hidden spinner still counts";
    // Two Same buttons, Deep and the checkbox make four; the hidden button is not counted here
    // either.
    EXPECT_EQ(probe.element_count, 4u) << "the probe does not merge equal controls";

    std::string many;
    // The names run from B100 to B180, all different, so none are merged and 81 controls reach the
    // limit of 80. The total is counted before the cut, which is how a reader can tell that one is
    // missing.
    for (int i = 0; i < 81; ++i) many += "<button>B" + std::to_string(100 + i) + "</button>";
    const auto bounded = page(many).first;
    EXPECT_EQ(bounded.elements.size(), 80u);
    EXPECT_EQ(bounded.total_elements, 81u);
    EXPECT_TRUE(bounded.truncated);
}

// A page's own notes are messages, even where their items carry an error
// class (an admin site's "could not be saved" note); the marks beside a
// field are its validation errors.
TEST_F(BridgeInBrowser, APagesOwnErrorNotesAreMessagesNotFieldErrors) {
    open("index.html");
    // One page body and the two complete lists expected from it.
    struct Case {
        std::string name, html;
        std::vector<std::string> validation_errors, messages;
    };
    // The first three cases put an error class inside a message container, and the container wins.
    // In the last one the owner's note is marked twice, by its class and by aria-errormessage, and
    // must still be listed once.
    const std::vector<Case> cases = {
        {"an error item of the message list",
         "<ul class=\"messagelist\"><li class=\"error\">The task could not be saved.</li></ul>", {},
         {"The task could not be saved."}},
        {"an error note", "<p class=\"errornote\"><span class=\"error\">Please correct the errors below.</span></p>", {},
         {"Please correct the errors below."}},
        {"an alert holding an error", "<div role=\"alert\"><span class=\"form-error\">Session expired.</span></div>", {},
         {"Session expired."}},
        {"a field's own error", "<label>Title <input name=\"title\"></label><span class=\"error\">Title is required.</span>",
         {"Title is required."}, {}},
        {"both at once",
         "<ul class=\"messagelist\"><li class=\"error\">Nothing was saved.</li></ul>"
         "<input name=\"owner\" aria-invalid=\"true\" aria-errormessage=\"owner-error\">"
         "<p id=\"owner-error\" class=\"field-error\">Choose an owner.</p>",
         {"Choose an owner."}, {"Nothing was saved."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        send("observe", Json{{"script", "document.body.innerHTML = " + Json(c.html).dump() + "; true"}});
        Observation o;
        {
            std::lock_guard lock((*shared)->mutex);
            o = capture_web_observation(*(*shared)->session, app->url(), false);
        }
        // Both lists are compared in full, so a text that turns up in both of them, or in the
        // wrong one, fails.
        EXPECT_EQ(o.validation_errors, c.validation_errors);
        EXPECT_EQ(o.messages, c.messages);
    }
}

TEST_F(BridgeInBrowser, TypedPasswordIsStoredMasked) {
    open("index.html");
    fill("#email", "ann@example.com");
    fill("#password", "secret-pass");
    // Called without the runner's mutex held: it is given the target, which carries the runner,
    // and not a locked session.
    const auto shot = capture_screenshot(state, target, session, "manual", false, std::nullopt, "screenshot");
    EXPECT_TRUE(shot.redacted);
    // A count of 0 alone could also come from a picture that is dark all over. The e-mail box in
    // the same picture has to give more than 0, which rules that out.
    EXPECT_EQ(unmasked_pixels(shot, kPasswordBox), 0);
    // The e-mail field is no secret: it is left as it is.
    EXPECT_GT(unmasked_pixels(shot, std::string(kPasswordBox).replace(std::string(kPasswordBox).find("#password"), 9, "#email")), 0);
    // The second picture reuses the page's one mask style.
    capture_screenshot(state, target, session, "manual", false, std::nullopt, "screenshot");
    // The mask's style element stays on the page after a picture, so a second capture that added
    // its own would make this 2.
    EXPECT_EQ(send("observe", Json{{"script", "document.querySelectorAll('#__qorva_sensitive_mask').length"}}), 1);
}

TEST_F(BridgeInBrowser, APageThatForbidsInlineStylesIsMaskedAllTheSame) {
    open("strict.html");
    // The stored pixels are what counts here: a style element can be present in a document whose
    // policy keeps it from having any effect.
    const auto shot = capture_screenshot(state, target, session, "manual", false, std::nullopt, "screenshot");
    EXPECT_EQ(unmasked_pixels(shot,
                  "(() => { const r = document.querySelector('#secret').getBoundingClientRect(); "
                  "return {x: Math.ceil(r.x), y: Math.ceil(r.y), width: Math.floor(r.width), height: Math.floor(r.height)}; })()"), 0);
}

TEST_F(BridgeInBrowser, PasswordsInsideFramesAreMaskedToo) {
    open("framed.html");
    // The framed document can arrive after the outer page, so this polls every 50 ms until the
    // field exists inside the frame. Without it the picture could be taken too early, and the box
    // script would find no field to measure.
    ASSERT_TRUE(send("observe", Json{{"script", "new Promise((done) => { const f = document.getElementById('embedded'); "
                                                 "const ready = () => f.contentDocument && f.contentDocument.querySelector('#secret'); "
                                                 "const wait = () => ready() ? done(true) : setTimeout(wait, 50); wait(); })"}}));
    // This is a full-page picture, so its top is the top of the document and the box adds
    // window.scrollY. The field's own rectangle is relative to the frame: a frame at 100 with the
    // field at 20 inside it puts the field at 120.
    const auto shot = capture_screenshot(state, target, session, "manual", true, std::nullopt, "screenshot");
    EXPECT_EQ(unmasked_pixels(shot,
                  "(() => { const f = document.getElementById('embedded'); const o = f.getBoundingClientRect(); "
                  "const r = f.contentDocument.querySelector('#secret').getBoundingClientRect(); "
                  "return {x: Math.ceil(o.x + r.x), y: Math.ceil(o.y + r.y + window.scrollY), "
                  "width: Math.floor(r.width), height: Math.floor(r.height)}; })()"), 0);
}

// The recorder treats every field a picture masks as sensitive: its events
// carry neither the field's description nor anything typed into it.
TEST_F(BridgeInBrowser, RecordedEventsOfSensitiveFieldsSayOnlyThatSomethingWasTyped) {
    open("index.html");
    // The first field is recognisable by its autocomplete value and the second by its name; the
    // third is an ordinary field for comparison.
    send("observe", Json{{"script", "document.querySelector('main').innerHTML = "
                                    "'<input id=\"otp\" autocomplete=\"one-time-code\" aria-label=\"Code\">"
                                    "<input id=\"card\" name=\"card_number\" aria-label=\"Card\">"
                                    "<input id=\"name\" aria-label=\"Display name\">'; true"}});
    send("installRecorder", Json{{"script", load_recorder_script()}});
    // The order of this list decides the order of the events checked by index below. Setting a
    // value from script raises no event by itself, so the change event is dispatched by hand, and
    // it bubbles so that listeners above the field hear it.
    for (const auto& [field, value] : std::vector<std::pair<std::string, std::string>>{
             {"#otp", "730142"}, {"#card", "4111111111111111"}, {"#name", "Ann"}}) {
        // Typed and left: one change event each.
        send("observe", Json{{"script", "(() => { const e = document.querySelector('" + field + "'); e.value = '" +
                                            value + "'; e.dispatchEvent(new Event('change', {bubbles: true})); })()"}});
    }
    const Json events = send("drainRecordedEvents", Json{{"script", std::string(kDrainRecordedEventsScript)}});
    ASSERT_EQ(events.size(), 3u) << events.dump();
    for (std::size_t n = 0; n < 2; ++n) {
        EXPECT_EQ(events[n]["sensitive"], true) << events[n].dump();
        EXPECT_FALSE(events[n].contains("target")) << events[n].dump();
    }
    // The ordinary field keeps its description, which shows that the missing target above is due
    // to the field being sensitive. What was typed is absent even here.
    EXPECT_EQ(events[2]["sensitive"], false);
    EXPECT_EQ(events[2]["target"]["name"], "Display name");
    for (const char* typed : {"730142", "4111111111111111", "Ann"}) {
        EXPECT_EQ(events.dump().find(typed), std::string::npos) << typed;
    }
}

// The runner's table of sensitive fields, one for every selector of the one
// list: the server's own mask covers each (checked before any picture, then
// pixel by pixel in the stored picture), its reading gives each only as set,
// and its recorder marks each as sensitive without its value.
TEST_F(BridgeInBrowser, EverySensitiveFieldOfTheTableIsMaskedReadAsSetAndRecordedWithoutItsValue) {
    const Json table = parse_json_strict(qorva::testing::read_text_file(fs::path(QORVA_RUNNER_ROOT) / "test/sensitive_field_table.json"));
    // An empty or shortened table would let the loops below pass without checking anything.
    ASSERT_GE(table.size(), 7u);
    // The fields in a grid of cells of a fixed size, fixed at the top left
    // of the window: each lies inside the 1280x800 picture whatever fonts
    // the machine has and however many fields the table holds.
    ASSERT_LE(table.size(), 40u) << "the grid holds 40 cells";
    // The full grid just fits 1280x800. Across: 16 + 4 x 300 + 3 x 4 = 1228. Down, with 40 cells
    // in ten rows: 16 + 10 x 72 + 9 x 4 = 772. Larger cells or more rows would push fields out of
    // the picture, and unmasked_pixels would throw.
    std::string fields = "<div style=\"position:fixed;left:16px;top:16px;display:grid;grid-template-columns:repeat(4,300px);"
                         "grid-auto-rows:72px;gap:4px;background:#fff;z-index:1000\">";
    for (std::size_t n = 0; n < table.size(); ++n) {
        std::string field = table[n]["field"].get<std::string>();
        // The first seven characters are taken to be "<input " with its space, so each field in
        // the table has to begin that way. They are replaced by the same tag opening with an id
        // and a fixed size, and the field's own attributes follow.
        field.replace(0, 7, "<input id=\"sensitive-" + std::to_string(n) +
                                "\" style=\"display:block;box-sizing:border-box;width:280px;height:32px\" ");
        fields += "<label style=\"display:block;overflow:hidden;font:12px/16px sans-serif\">Field " + std::to_string(n) +
                  field + "</label>";
    }
    fields += "</div>";
    open("index.html");
    send("observe", Json{{"script", "document.querySelector('main').innerHTML = " + Json(fields).dump() + "; true"}});
    send("installRecorder", Json{{"script", load_recorder_script()}});
    const auto field = [](std::size_t n) { return "document.getElementById('sensitive-" + std::to_string(n) + "')"; };
    for (std::size_t n = 0; n < table.size(); ++n) {
        // One change event per field, in table order, so that events[n] belongs to row n. The
        // ending "-value" keeps the texts apart: "Typed-1" would also be found inside "Typed-11".
        send("observe", Json{{"script", "(() => { const e = " + field(n) + "; e.value = 'Typed-" + std::to_string(n) +
                                            "-value'; e.dispatchEvent(new Event('change', {bubbles: true})); })()"}});
    }

    EXPECT_EQ(send("observe", Json{{"script", sensitive_mask_script()}}), Json({{"masked", true}}));
    Observation o;
    {
        std::lock_guard lock((*shared)->mutex);
        o = observe_with_retry(*(*shared)->session, app->url(), false);
    }
    const Json events = send("drainRecordedEvents", Json{{"script", std::string(kDrainRecordedEventsScript)}});
    // Must hold before the loop, which reads events by the table's index.
    ASSERT_EQ(events.size(), table.size()) << events.dump();
    // One picture serves the whole table, since all cells are in view at once.
    const auto shot = capture_screenshot(state, target, session, "manual", false, std::nullopt, "screenshot");
    for (std::size_t n = 0; n < table.size(); ++n) {
        const std::string selector = table[n]["selector"].get<std::string>();
        // Can be read after the picture because the mask's style remains on the page. A failure
        // here means the rule missed the field; a failure in the pixel count alone means the
        // picture did not show the rule's effect.
        EXPECT_EQ(send("observe", Json{{"script", "getComputedStyle(" + field(n) + ").backgroundColor"}}),
                  std::string(kSensitiveMaskColour))
            << selector;
        EXPECT_EQ(events[n]["sensitive"], true) << selector << ": " << events[n].dump();
        EXPECT_FALSE(events[n].contains("target")) << selector;
        EXPECT_EQ(unmasked_pixels(shot, "(() => { const r = " + field(n) +
                                            ".getBoundingClientRect(); return {x: Math.ceil(r.x), y: Math.ceil(r.y), "
                                            "width: Math.floor(r.width), height: Math.floor(r.height)}; })()"),
                  0)
            << selector;
        const std::string typed = "Typed-" + std::to_string(n) + "-value";
        EXPECT_EQ(o.form_state.find(typed), std::string::npos) << selector << ": " << o.form_state;
        EXPECT_EQ(events.dump().find(typed), std::string::npos) << selector;
    }
}

// Every picture that can end up in a help page shows the product, not the
// session toolbar in its corner; the toolbar is back on the page right after.
TEST_F(BridgeInBrowser, NoPictureShowsTheSessionToolbar) {
    open("settings.html");
    const std::string host = "document.getElementById('__qorva_toolbar_host')";
    ASSERT_TRUE(send("observe", Json{{"script", "!!" + host}}).get<bool>());
    // Rounded outwards, unlike the password box: there a stray edge pixel would be a false alarm,
    // here it could be a piece of the toolbar.
    const Json box = send("observe", Json{{"script", "(() => { const r = " + host +
                                                     ".getBoundingClientRect(); return {x: Math.floor(r.x), "
                                                     "y: Math.floor(r.y), width: Math.ceil(r.width), "
                                                     "height: Math.ceil(r.height)}; })()"}});
    // A collapsed toolbar would leave hardly any pixels to compare, and the counts below would be
    // 0 for the wrong reason.
    ASSERT_GT(box["width"].get<int>(), 100) << box.dump();
    ASSERT_GT(box["height"].get<int>(), 10) << box.dump();
    const fs::path evidence = state.data_root / "evidence" / std::to_string(product) / std::to_string(session);
    // Pixels of the toolbar's box that are not the page's background (#f5f6f8).
    const auto toolbar_pixels = [&](const fs::path& file) {
        const auto png = qorva::testing::decode_png(read_file_bytes(file));
        // Reading past the picture is refused loudly, as a toolbar outside it would prove nothing
        // about hiding.
        if (png.width < static_cast<std::uint32_t>(box["x"].get<int>() + box["width"].get<int>()) ||
            png.height < static_cast<std::uint32_t>(box["y"].get<int>() + box["height"].get<int>())) {
            throw std::runtime_error("the toolbar lies outside the picture");
        }
        int off = 0;
        for (int y = box["y"].get<int>(); y < box["y"].get<int>() + box["height"].get<int>(); ++y) {
            for (int x = box["x"].get<int>(); x < box["x"].get<int>() + box["width"].get<int>(); ++x) {
                const auto [r, g, b] = png.rgb(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
                // The background #f5f6f8 is 245, 246, 248, with 2 allowed per channel. The test
                // therefore also needs settings.html to show nothing but plain background under
                // the toolbar.
                if (std::abs(r - 245) > 2 || std::abs(g - 246) > 2 || std::abs(b - 248) > 2) ++off;
            }
        }
        return off;
    };
    // Each entry is a function, so its picture is taken in its own turn in the loop and the
    // toolbar is checked between one picture and the next. Three of them return paths relative to
    // the evidence folder; the agent's path is used as it comes.
    const std::vector<std::pair<std::string, std::function<fs::path()>>> pictures = {
        {"session", [&] { return evidence / capture_session_screenshot(state, target, session, "session").relative_path; }},
        {"manual", [&] { return evidence / take_manual_screenshot(state, target, session, false); }},
        {"manual full page", [&] { return evidence / take_manual_screenshot(state, target, session, true); }},
        {"agent", [&] {
             BridgeScreenshotInput input;
             input.scenario_id = "11";
             input.description = "Settings page";
             return fs::path(record_agent_screenshot(state, target, session, input).path);
         }},
    };
    for (const auto& [name, take] : pictures) {
        EXPECT_EQ(toolbar_pixels(take()), 0) << name;
        // An empty inline visibility means that nothing set for the picture was left behind on the
        // toolbar's host.
        EXPECT_EQ(send("observe", Json{{"script", host + ".style.visibility"}}), "") << name;
    }
}

// The HTTP routes of the observation side, in process, on a bridge that
// drives the same browser.
class BridgeRoutes : public BridgeInBrowser {
protected:
    // The base constructor has already made the session, so the bridge can be registered under its
    // id. The bridge is given the digest of the token, while the calls send the token itself.
    BridgeRoutes() {
        register_explore_bridge_capture_routes(routes);
        auto bridge = std::make_shared<SessionBridge>();
        bridge->session_id = session;
        bridge->token_digest = bridge_token_digest("the-token");
        bridge->runner = *shared;
        bridge->start_address = app->url();
        service().bridges().register_bridge(bridge);
    }

    // "<status> <body>" of one call; refusals as their status and code.
    std::string call(const std::string& method, const std::string& path, const std::string& body = {},
                     std::optional<std::string> token = "the-token", std::string peer = "127.0.0.1:40000") {
        // Builds the request by hand and calls the matched handler directly. No token leaves the
        // header out altogether, which is a different case from a wrong one.
        HttpRequest request;
        request.method = method;
        request.path = path;
        request.body = body;
        request.remote_addr = std::move(peer);
        if (!body.empty()) request.headers.emplace("content-type", "application/json");
        if (token) request.headers.emplace("x-qorva-explore-token", *token);
        const auto match = routes.match(method, path);
        if (match.kind != RouteMatch::Kind::Handler) return "no route";
        request.path_params = match.params;
        // With no server around the handler, its refusals arrive here as exceptions. They are
        // turned into text of the same shape as a response, so that a test can compare either with
        // one string.
        try {
            const auto response = (*match.handler)(state, request);
            return std::to_string(response.status) + " " + response.body;
        } catch (const ApiError& error) {
            return std::to_string(error.status()) + " " + error.code();
        } catch (const RequestRejection& rejection) {
            return std::to_string(rejection.status()) + " " + rejection.body().substr(0, 40);
        }
    }

    std::string base() const { return "/explore/bridge/" + std::to_string(session); }
    std::shared_ptr<SessionBridge> bridge_of_session() { return service().bridges().find(session); }

    RouteTable routes;
};

TEST_F(BridgeRoutes, EveryRouteRunsTheAccessFrame) {
    // An id for which no bridge is registered, so even the right token leads to a 404.
    const std::string other = "/explore/bridge/" + std::to_string(session + 100);
    for (const auto& [method, suffix, body] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"GET", "/observe", ""},
             {"POST", "/verify", R"({"sequence":1,"assertionStatus":"passed"})"},
             {"POST", "/screenshot", "{}"}}) {
        EXPECT_EQ(call(method, base() + suffix, body, std::nullopt), "400 exploration.bridgeTokenMissing") << suffix;
        // The extra space at the end must not be trimmed away: the token has to match exactly.
        EXPECT_EQ(call(method, base() + suffix, body, "the-token "), "400 exploration.bridgeTokenInvalid") << suffix;
        EXPECT_EQ(call(method, base() + suffix, body, "the-token", "192.168.1.5:4000"), "400 exploration.bridgeLocalOnly")
            << suffix;
        EXPECT_EQ(call(method, other + suffix, body), "404 exploration.bridgeMissing") << suffix;
    }
    // A body that does not fit is refused before the peer is looked at.
    EXPECT_EQ(call("POST", base() + "/verify", R"({"assertionStatus":"passed"})", std::nullopt, "10.0.0.1:1").substr(0, 4),
              "422 ");
    EXPECT_EQ(call("POST", base() + "/screenshot", R"({"fullPage":"yes"})", std::nullopt, "10.0.0.1:1").substr(0, 4),
              "422 ");
    // None of the refused calls, the screenshot ones included, left an evidence row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM evidence_asset"), 0);
}

TEST_F(BridgeRoutes, ObserveVerifyAndScreenshotOnTheSignInPage) {
    open("index.html");
    const std::string observed = call("GET", base() + "/observe");
    ASSERT_EQ(observed.substr(0, 4), "200 ") << observed;
    // Skips the status and its space, four characters in "200 ".
    const Json observation = Json::parse(observed.substr(4));
    // The members are listed in the order they were written, so this checks the order of the
    // answer as well as its names.
    std::vector<std::string> members;
    for (auto it = observation.begin(); it != observation.end(); ++it) members.push_back(it.key());
    EXPECT_EQ(members, (std::vector<std::string>{"deviceKind", "url", "title", "visibleText", "elements", "validationErrors",
                                                 "messages", "formState", "totalElements", "truncated", "capturedAt"}));
    EXPECT_EQ(observation["title"], "Sign in · Sample Tasks");
    ASSERT_NE(observation["visibleText"].get<std::string>().find("Sign in"), std::string::npos);

    // The heading is visible: the agent's verdict on its check is recorded.
    IntentStepInput step;
    step.intent = "Check that the sign-in heading is visible";
    step.step_kind = "assert";
    step.session_id = session;
    step.node_id = 11;
    // The first step of this session, and so the one that sequence 1 means below. Sequence 2 has
    // no step and is answered with 404.
    const auto step_id = record_intent_step(state, step);
    EXPECT_EQ(call("POST", base() + "/verify", R"({"sequence":1,"assertionStatus":"passed","observedOutcome":"Heading shown"})"),
              R"(200 {"ok":true})");
    EXPECT_EQ(text("SELECT status FROM exploration_step WHERE id = ?", {step_id}), "completed");
    EXPECT_EQ(call("POST", base() + "/verify", R"({"sequence":2,"assertionStatus":"passed"})"),
              "404 exploration.intentMissing");

    // Typed before the picture, so that the stored file has a real password to cover.
    fill("#password", "secret-pass");
    const std::string shot = call("POST", base() + "/screenshot", R"({"fullPage":false,"description":"ignored"})");
    ASSERT_EQ(shot.substr(0, 4), "200 ") << shot;
    const std::string path = Json::parse(shot.substr(4))["path"];
    // Finding the text at position 0 means that the path starts with it.
    EXPECT_EQ(path.rfind("shots/manual-", 0), 0u);
    // The request names no step, yet the picture is filed under the one recorded above.
    EXPECT_EQ(text("SELECT relative_path FROM evidence_asset WHERE step_id = ?", {step_id}), path);
    // unmasked_pixels reads nothing but the relative path, so the other members can stay at their
    // defaults.
    StoredScreenshot stored;
    stored.relative_path = path;
    EXPECT_EQ(unmasked_pixels(stored, kPasswordBox), 0);

    // The registry hands out the shared bridge object itself, so the flag set here is what the
    // routes see. It comes last because both routes refuse from then on.
    bridge_of_session()->health.restart_required = true;
    EXPECT_EQ(call("GET", base() + "/observe"), "409 exploration.headlessRestartRequired");
    EXPECT_EQ(call("POST", base() + "/screenshot", "{}"), "409 exploration.headlessRestartRequired");
}

}  // namespace
}  // namespace qorva::exploration
