#include "nodes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

unsigned char** aux_texts;

namespace {

constexpr size_t chunk_slots = 4096;

// A stretch node and its stretch together (stretch_of): a lookup that lands
// on the node finds the stretch in the same or the next cache line rather
// than anywhere in memory.
struct stretch_node_item {
  ann_node node;
  ann_stretch stretch;
};
static_assert(sizeof(ann_node) == 32 && offsetof(stretch_node_item, stretch) == sizeof(ann_node));

// A stretch node takes this many node slots side by side, and gives them
// back as slots for nodes: where edits cut stretches to pieces and then
// delete them, the nodes they insert reuse what the pieces took.
constexpr size_t stretch_slots =
    (sizeof(stretch_node_item) + sizeof(ann_node) - 1) / sizeof(ann_node);

struct chunk {
  chunk* older;
  ann_node slots[chunk_slots];
};

chunk* chunks;
size_t used = chunk_slots;  // slots handed out of the newest chunk
// Slots given back, reused last in, first out, linked through their first bytes.
ann_node* spare;

void give_slot(ann_node* slot) {
  memcpy((void*)slot, &spare, sizeof spare);
  spare = slot;
}

// Numbers of aux texts given back are linked through their entries in
// aux_texts, each the next number shifted up and marked by its lowest bit,
// which no allocation's address has.
uint32_t aux_room, aux_used = 1, spare_aux;

// `count` zero-filled slots side by side, or null when memory ran out.
ann_node* take_slots(size_t count, const char* what) {
  if (count == 1 && spare) {
    ann_node* slot = spare;
    memcpy(&spare, (void*)slot, sizeof spare);
    memset((void*)slot, 0, sizeof *slot);
    return slot;
  }
  if (chunk_slots - used < count) {
    chunk* c = (chunk*)alloc_zeroed(1, sizeof(chunk), what);
    if (!c) return nullptr;
    while (chunks && used < chunk_slots) give_slot(&chunks->slots[used++]);
    c->older = chunks;
    chunks = c;
    used = 0;
  }
  used += count;
  return &chunks->slots[used - count];
}

}  // namespace

ann_node* new_node(const char* what) {
  return take_slots(1, what);
}

ann_node* new_stretch_node() {
  stretch_node_item* item = (stretch_node_item*)(void*)take_slots(stretch_slots, "apthis");
  if (!item) return nullptr;
  item->node.type = stretch_node;
  return &item->node;
}

void release_node(ann_node* n) {
  size_t count = n->type == stretch_node ? stretch_slots : 1;
  for (size_t i = 0; i < count; i++) give_slot(n + i);
}

uint32_t hold_aux(unsigned char* aux) {
  uint32_t n = spare_aux;
  if (n) {
    spare_aux = (uint32_t)((uintptr_t)aux_texts[n] >> 1);
  } else {
    if (aux_used >= aux_room) {
      uint32_t room = aux_room ? aux_room * 2 : 1024;
      auto texts = (unsigned char**)alloc_zeroed(room, sizeof *aux_texts, "apthis->aux");
      if (!texts) return 0;
      if (aux_texts) memcpy(texts, aux_texts, aux_used * sizeof *aux_texts);
      free(aux_texts);
      aux_texts = texts;
      aux_room = room;
    }
    n = aux_used++;
  }
  aux_texts[n] = aux;
  return n;
}

void drop_aux(uint32_t n) {
  free(aux_texts[n]);
  aux_texts[n] = (unsigned char*)(((uintptr_t)spare_aux << 1) | 1);
  spare_aux = n;
}

void release_auxes() {
  for (uint32_t n = 1; n < aux_used; n++)
    if (!((uintptr_t)aux_texts[n] & 1)) free(aux_texts[n]);
  free(aux_texts);
  aux_texts = nullptr;
  aux_room = spare_aux = 0;
  aux_used = 1;
}

void release_nodes() {
  while (chunks) {
    chunk* c = chunks;
    chunks = c->older;
    free(c);
  }
  used = chunk_slots;
  spare = nullptr;
}
