#pragma once

namespace zsim {

class World;
struct ActiveFaults;
struct HttpRequest;
struct ReplyPlan;

// A module's answer to GET /data, on its data port and on its upgrade port alike: battery
// `index`'s figure map at top level with `ts`; `fields` picks figure keys, `unique_code` is
// ignored. The faults change the body and the connection.
ReplyPlan moduleFigures(World& world, int index, const HttpRequest& request, const ActiveFaults& faults);

} // namespace zsim
