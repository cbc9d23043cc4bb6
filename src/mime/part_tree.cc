/*
 * Lists a part tree breadth first and links new children into it through parent, first-child and
 * next-sibling pointers.
 */
#include "mime/part_tree.h"

namespace tessaline::mime {

std::vector<PartNode*> BreadthFirstOrder(PartNode* root) {
  std::vector<PartNode*> order;
  if (root == nullptr) return order;
  order.push_back(root);
  // The list itself is the queue: each node appends its children.
  for (size_t i = 0; i < order.size(); ++i) {
    for (PartNode* child = order[i]->FirstChildNode; child != nullptr;
         child = child->NextSiblingNode) {
      order.push_back(child);
    }
  }
  return order;
}

void LinkChild(PartNode* parent, PartNode* last_child, PartNode* child) {
  child->ParentNode = parent;
  if (last_child == nullptr) {
    parent->FirstChildNode = child;
  } else {
    // The caller keeps track of the last child; passing an earlier one would cut off the siblings
    // after it.
    last_child->NextSiblingNode = child;
  }
}

}  // namespace tessaline::mime
