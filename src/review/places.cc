#include "places.h"

#include <algorithm>
#include <cstring>

#include "annlist/annlist.h"

namespace {

int64_t place_of_ann(const nesk_ann* a) { return place_of(a->time, a->channel, a->number); }

// A single annotation of r, read from the image (its aux lives until the
// next read).
void read_single(const reading* r, const reading::single& s, nesk_ann* a) {
  ann_spot spot = {r->image, (size_t)(s.at >> 8), (int8_t)(uint8_t)s.at};
  read_spot(&spot, (int32_t)(s.place >> 16), a);
}

// The next stretch into cur, when the one being read is done and the next
// piece is a stretch; in the list, stretches are nodes among the others.
void advance(place_walk* w) {
  if (!w->from) {
    while (w->cur.count == 0 && w->node && w->node->type == stretch_node) {
      w->cur = *stretch_of(w->node);
      w->node = w->node->next;
    }
    return;
  }
  while (w->cur.count == 0 && w->next_stretch < w->from->stretches.size())
    w->cur = w->from->stretches[w->next_stretch++];
}

// Where w's next annotation outside the stretch being read lies.
int64_t next_outside(const place_walk* w) {
  if (!w->from) return w->node ? w->node->key : INT64_MAX;
  if (w->next_single < w->from->singles.size()) return w->from->singles[w->next_single].place;
  return INT64_MAX;
}

void take_head(place_walk* w, bool empty_aux_is_none, std::vector<std::string>* out) {
  nesk_ann a;
  take_stretch_head(&w->cur, &a);
  out->push_back(value_of(&a, empty_aux_is_none));
  advance(w);
}

}  // namespace

std::string value_of(const nesk_ann* a, bool empty_aux_is_none) {
  std::string v = {(char)a->type, (char)a->subtype, 0};
  if (a->aux && !(empty_aux_is_none && a->aux[0] == 0)) {
    v[2] = 1;
    v.append((const char*)a->aux + 1, a->aux[0]);
  }
  return v;
}

void annotation_of(int64_t place, const std::string& value, nesk_ann* a, unsigned char* auxbuf) {
  decode_key(place, a);
  a->type = (int8_t)value[0];
  a->subtype = (int8_t)value[1];
  a->aux = nullptr;
  if (value[2]) {
    auxbuf[0] = (unsigned char)(value.size() - 3);
    memcpy(auxbuf + 1, value.data() + 3, value.size() - 3);
    auxbuf[value.size() - 2] = 0;
    a->aux = auxbuf;
  }
}

void read_annotator(reading* r) {
  nesk_ann a;
  ann_stretch s;
  ann_spot at;
  int64_t top = INT64_MIN;
  for (int k; (k = getpiece(0, &a, &s, &at)) >= 0;) {
    const nesk_ann& first = k == 1 ? s.head : a;
    int64_t place = place_of_ann(&first);
    if (r->sorted && place < top) {
      r->sorted = false;
      r->out_of_order = first;
      r->out_of_order.aux = nullptr;
      r->came_after = top;
    }
    top = std::max(top, k == 1 ? place_of_ann(&s.tail) : place);
    if (k == 1) {
      r->stretches.push_back(s);
      continue;
    }
    r->image = at.image;
    r->singles.push_back({place, (uint64_t)at.pos << 8 | (uint8_t)at.before_type});
  }
  // A stretch lies above everything before it in the file, so the
  // stretches are in order; the others may lie anywhere. Their positions
  // keep the file's order within a place, and the sort needs no room.
  std::sort(r->singles.begin(), r->singles.end(),
            [](const reading::single& x, const reading::single& y) {
              return x.place != y.place ? x.place < y.place : x.at < y.at;
            });
}

long load_reading(const reading* r) {
  long loaded = 0;
  for (const ann_stretch& s : r->stretches) {
    if (!append_stretch(&s)) return -1;
    loaded += (long)s.count;
  }
  // The others from the last place back, those of one place in file order,
  // so that each goes in before what is loaded: the list then grows at its
  // head, as when annapply loads a file stored in descending time, and its
  // index stays as small. Where one lies within a stretch, it cuts it.
  const std::vector<reading::single>& s = r->singles;
  for (size_t end = s.size(), begin; end > 0; end = begin) {
    for (begin = end - 1; begin > 0 && s[begin - 1].place == s[end - 1].place;) begin--;
    for (size_t i = begin; i < end; i++) {
      read_single(r, s[i], &annot);
      if (!insert_ann()) return -1;
      loaded++;
    }
  }
  return loaded;
}

void walk_reading(place_walk* w, const reading* r) {
  *w = place_walk{};
  w->from = r;
  advance(w);
}

void walk_list(place_walk* w) {
  *w = place_walk{};
  w->node = aphead ? aphead->next : nullptr;
  advance(w);
}

int64_t next_place(const place_walk* w) {
  int64_t p = next_outside(w);
  if (w->cur.count > 0) p = std::min(p, place_of_ann(&w->cur.head));
  return p;
}

void take_place(place_walk* w, int64_t place, bool empty_aux_is_none, std::vector<std::string>* out) {
  // In the file, a stretch's annotation comes before the others at its
  // place, since it lies above everything before it.
  if (w->from) {
    if (w->cur.count > 0 && place_of_ann(&w->cur.head) == place)
      take_head(w, empty_aux_is_none, out);
    const std::vector<reading::single>& s = w->from->singles;
    for (; w->next_single < s.size() && s[w->next_single].place == place; w->next_single++) {
      nesk_ann a;
      read_single(w->from, s[w->next_single], &a);
      out->push_back(value_of(&a, empty_aux_is_none));
    }
    return;
  }
  // In the list, nodes at one place come in its order, a stretch's last.
  for (;;) {
    if (w->cur.count > 0) {
      if (place_of_ann(&w->cur.head) != place) return;
      take_head(w, empty_aux_is_none, out);
    } else if (w->node && w->node->key == place) {
      const ann_node* p = w->node;
      nesk_ann a;
      decode_key(p->key, &a);
      a.type = (int8_t)p->type;
      a.subtype = p->subtype;
      a.aux = (unsigned char*)aux_of(p);
      out->push_back(value_of(&a, empty_aux_is_none));
      w->node = p->next;
      advance(w);
    } else {
      return;
    }
  }
}

uint64_t skip_shared(place_walk* a, place_walk* b) {
  if (a->cur.count == 0 || b->cur.count == 0) return 0;
  int64_t limit = std::min(next_outside(a), next_outside(b));
  uint64_t k = count_shared(&a->cur, &b->cur, limit);
  if (k == 0) return 0;
  drop_stretch_head(&a->cur, k);
  drop_stretch_head(&b->cur, k);
  advance(a);
  advance(b);
  return k;
}

void note_changes(const reading* base, log_changes* c) {
  place_walk b, after;
  walk_reading(&b, base);
  walk_list(&after);
  values x, y;
  for (;;) {
    skip_shared(&b, &after);
    int64_t place = std::min(next_place(&b), next_place(&after));
    if (place == INT64_MAX) break;
    x.clear();
    y.clear();
    take_place(&b, place, true, &x);
    take_place(&after, place, true, &y);
    std::sort(x.begin(), x.end());
    std::sort(y.begin(), y.end());
    if (x != y) c->changes.push_back({place, x, y});
  }
  std::stable_sort(c->lines.begin(), c->lines.end(),
                   [](const std::pair<int64_t, long>& p, const std::pair<int64_t, long>& q) {
                     return p.first < q.first;
                   });
}
