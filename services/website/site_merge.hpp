// Two writers' saves of one site, merged part by part: each part only one
// side changed takes that change, and only a part both changed otherwise
// refuses the save. The interface's own merge (siteMerge.ts) follows the
// same rules; tests/fixtures/website_merge_cases.json holds the cases both
// must give alike.
#pragma once

#include <map>
#include <string>

#include "core/saved_fields.hpp"

namespace qorva::website {

// The rules of a site's members for merge_saved_fields:
//   "root"     the site's settings, each on its own
//   "content"  the home page's blocks by id; a block both changed merges by
//              its fields, and its list of items by item
//   "pages"    the further pages by path; a page both changed merges by its
//              title, its settings and its blocks as above
// A block or page each writer added under one id or path is two: the
// stored one keeps it, the sent one takes the next free one. The sign is an
// id or path the loaded site did not have that each side gives to another
// element; it is what two writers each pressing "Add page" leave (both take
// the next free path), and it can also mean both meant one page, which then
// shows twice and loses nothing: the writer removes the one too many. A
// block or page one side removed and the other changed is a conflict.
const std::map<std::string, FieldMerge>& website_merges();

}  // namespace qorva::website
