// Walks over the part tree.
#ifndef TESSALINE_MIME_PART_TREE_H_
#define TESSALINE_MIME_PART_TREE_H_

#include <vector>

#include "mime/message.h"

namespace tessaline::mime {

// Every node under and including `root`, shallower depths first and, within
// one depth, in document order.
std::vector<PartNode*> BreadthFirstOrder(PartNode* root);

// Appends `child` as the last child of `parent`, whose current last child
// is `last_child` (null when it has none yet).
void LinkChild(PartNode* parent, PartNode* last_child, PartNode* child);

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_PART_TREE_H_
