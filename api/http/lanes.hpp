// The lanes of requests that wait on something outside the process that may
// not answer for a long time: the publishing platform, and a database write
// another program holds (WorkGate). A lane lets a few of its requests hold a
// worker at once; the others wait without one and are answered 503 with the
// lane's code and a Retry-After when they waited too long, so health, lists
// and every other product's pages go on meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/lanes.hpp"
#include "http/route_table.hpp"

namespace qorva {

struct AppState;

// Every route that sends a request to the platform and waits for its answer.
std::shared_ptr<const WorkGate> platform_gate();

// The provider's lane: every call of the model (a chat, the website
// assistant, a plan, a model's test, an agent's run) waits in it, sized by
// what one provider takes at once, whatever product or disk it is for.
inline constexpr const char* kModelLane = "model";

// The model's lane of a product's call: the provider's, while the
// product's docs folder (and, `with_project`, its project folder) lies on a
// local disk; else a lane of the model's beside that share, so calls into a
// share that hangs hold that lane only (answered "docs.folderBusy", the
// share being the cause) and never the provider's, nor a folder's lane.
std::string model_lane_of_product(const AppState& state, std::int64_t product, bool with_project);

// The routes that ask the model provider inside their handler (a chat, a
// model's test, a plan): a provider that accepts and never answers holds
// them until the call's bounds (model.providerNotAnswering), so only a few
// hold a worker at once and the others wait without one, answered 503
// "model.busy" with a Retry-After. A route of a product (its path parameter
// `param`) waits in model_lane_of_product's lane. Without `param`, the
// provider's.
std::shared_ptr<const WorkGate> model_call_gate(std::string param = {});

// The routes that run the coding agent inside their handler in a product's
// project folder (its path parameter `param`) and write its docs folder
// (an outline generated from the project): the agent waits for the model,
// so like a chat it waits in the model's lane of the product, beside both
// folders when either lies on a share.
std::shared_ptr<const WorkGate> agent_run_gate(std::string param);

// Whether requests of lane `key` (as the gates here and in
// docs_folder_gate.hpp name them) wait on something that may not answer: a
// peer (the platform, the model, a database another program holds), a
// share, a path not placed. Only a lane of local file systems alone, or of
// a product whose folders are not known yet, is not. All such lanes
// together hold at most what the worker pool can spare
// (HttpServerOptions::lane_may_not_answer).
bool lane_may_not_answer(const AppState& state, std::string_view key);

// How long a call in lane `key` may go without an answer and still count as
// answering: the model's quiet limit for the model's lanes (an answer of a
// minute is normal), the platform's bound before its first byte, the bound
// of a read of a folder for a share's lanes; a share counts as answering
// only once it has answered (there may be any number of them), a peer from
// its call's start.
Lanes::Group::Quiet lane_quiet(std::string_view key);

// The busy code that names what lane `key` waits on, for a request refused
// because calls there do not answer.
std::string_view lane_not_answering_code(std::string_view key);

// Where lane `key` lies for the user (a share's mount point), for the
// answer of a request refused for it; empty for a peer's lane, whose code
// names it already.
std::string lane_not_answering_place(const AppState& state, std::string_view key);

// The bound of lane `key` for every road into it (a request, a WebSocket
// command): the provider's for the model's own lane, 0 (the caller's
// default) for the others.
std::size_t lane_bound(std::string_view key);

// A product's creation: it asks the platform whether the name is free
// (after the device's registration, when the run has not registered it
// yet), so while the platform is configured it waits in the platform's
// lane, longer than a platform call's bounds; otherwise it is a write like
// the others (database_write_gate).
std::shared_ptr<const WorkGate> product_creation_gate();

// The routes that write to the database, while a write of this process found
// it held by another program (a database browser's transaction); outside
// such a spell the key is empty and writes go straight to a worker.
std::shared_ptr<const WorkGate> database_write_gate();

}  // namespace qorva
