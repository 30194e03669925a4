// The page's script: reads the data the page carries, lays out its heads,
// tables and lists as text, and draws each timeline on a canvas. Written for
// this page alone. It asks for nothing outside the page, and text from files
// only ever goes in as text (textContent), never as markup.
'use strict';

(function () {
  // ---------------------------------------------------------------------------
  // The data's compact strings of numbers: 5 bits a digit, the lowest first; a
  // digit from the alphabet's second half says that another follows.

  const ALPHABET = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_';
  const DIGIT = new Int8Array(128).fill(-1);
  for (let i = 0; i < 64; i++) DIGIT[ALPHABET.charCodeAt(i)] = i;

  function Cursor(text) {
    this.text = text;
    this.at = 0;
  }

  Cursor.prototype.uint = function () {
    let value = 0;
    let scale = 1;
    let d;
    do {
      const code = this.text.charCodeAt(this.at++);
      d = code < 128 ? DIGIT[code] : -1;
      if (d < 0) throw new Error('the page data is damaged at ' + (this.at - 1));
      // Arithmetic, not bit operators: times and their distances pass 2^31.
      value += (d & 31) * scale;
      scale *= 32;
    } while (d & 32);
    return value;
  };

  // Signed numbers come zigzag: 0, 1, 2, 3 stand for 0, -1, 1, -2.
  Cursor.prototype.int = function () {
    const z = this.uint();
    return z % 2 ? -(z + 1) / 2 : z / 2;
  };

  // A timeline's annotations, in columns. Each comes as its time (the first
  // as it is, then the distance from the one before) and a flag number: 1 a
  // type follows, 2 the set of tracks that hold it, 4 and 8 a base two to
  // four annotations back whose fields it starts from, 16 a second flag
  // number for subtype (1), channel (2), number (4) and aux (8). A field
  // that does not follow is the previous annotation's, or the base's.
  function decodeAnns(tl) {
    const n = tl.count;
    const c = new Cursor(tl.anns);
    const a = {
      n,
      time: new Float64Array(n),
      type: new Int16Array(n),
      subtype: new Int16Array(n),
      channel: new Int16Array(n),
      number: new Int16Array(n),
      aux: new Int32Array(n),
      held: new Int32Array(n),
    };
    let time = 0, type = 0, subtype = 0, channel = 0, number = 0, aux = 0, held = 0;
    for (let i = 0; i < n; i++) {
      time = i === 0 ? c.int() : time + c.uint();
      const flags = c.uint();
      const base = (flags >> 2) & 3;
      if (base) {
        const j = i - base - 1;
        type = a.type[j];
        subtype = a.subtype[j];
        channel = a.channel[j];
        number = a.number[j];
        aux = a.aux[j];
        held = a.held[j];
      }
      if (flags & 1) type = c.int();
      if (flags & 2) held = c.uint();
      if (flags & 16) {
        const more = c.uint();
        if (more & 1) subtype = c.int();
        if (more & 2) channel = c.uint();
        if (more & 4) number = c.int();
        if (more & 8) aux = c.uint();
      }
      a.time[i] = time;
      a.type[i] = type;
      a.subtype[i] = subtype;
      a.channel[i] = channel;
      a.number[i] = number;
      a.aux[i] = aux;
      a.held[i] = held;
    }
    return a;
  }

  // A list's rows: each its kind, its time when the kind is linked (the
  // distance from the last linked row's), and its arguments as the kind's
  // letters say: 'a' an annotation (the distance from the row's last one
  // before it), 'n' a number, 's' a string's index.
  function decodeRows(list) {
    const c = new Cursor(list.rows);
    const rows = new Array(list.count);
    let time = 0;
    let ann = 0;
    for (let r = 0; r < list.count; r++) {
      const kind = list.kinds[c.uint()];
      const row = { kind, at: null, args: [] };
      if (kind.linked) row.at = time += c.int();
      for (const letter of kind.args) {
        if (letter === 'a') row.args.push((ann += c.int()));
        else if (letter === 'n') row.args.push(c.int());
        else row.args.push(c.uint());
      }
      rows[r] = row;
    }
    return rows;
  }

  // ---------------------------------------------------------------------------
  // Times and annotations as text.

  // A frequency's text as an exact fraction: "128.5" is 1285 / 10.
  function parseFrequency(text) {
    const m = /^(\d+)(?:\.(\d+))?$/.exec(text || '');
    if (!m) return null;
    const digits = m[1] + (m[2] || '');
    const num = BigInt(digits);
    if (num === 0n) return null;
    return { text, num, den: 10n ** BigInt((m[2] || '').length), hz: Number(text) };
  }

  function pad(value, width) {
    return String(value).padStart(width, '0');
  }

  // "250211 (0:11:35.031)": the sample, and where the frequency is known the
  // elapsed time rounded to the millisecond, a half away from zero. Computed
  // on whole numbers, so that a half is a half.
  function formatTime(sample, freq) {
    if (!freq) return String(sample);
    const s = BigInt(Math.abs(sample));
    const ms = (2n * s * 1000n * freq.den + freq.num) / (2n * freq.num);
    const clock = ms / 3600000n + ':' + pad((ms / 60000n) % 60n, 2) + ':' +
      pad((ms / 1000n) % 60n, 2) + '.' + pad(ms % 1000n, 3);
    return sample + ' (' + (sample < 0 ? '-' : '') + clock + ')';
  }

  // What a timeline's annotations need to be named: the frequency, the
  // types by code, the aux texts and the tracks.
  function Names(tl) {
    this.freq = parseFrequency(tl.freq);
    this.types = new Map(tl.types.map((t) => [t[0], { mnemonic: t[1], description: t[2] }]));
    this.auxes = tl.auxes;
    this.tracks = tl.tracks;
  }

  Names.prototype.mnemonic = function (code) {
    const t = this.types.get(code);
    return t && t.mnemonic ? t.mnemonic : String(code);
  };

  Names.prototype.typeWords = function (code) {
    const t = this.types.get(code);
    if (!t || !t.mnemonic) return String(code);
    return t.mnemonic + (t.description ? ' (' + t.description + ')' : '');
  };

  // The aux as text, null for none; an empty one is "" (dump --csv's form,
  // already made so by the program that wrote the page).
  Names.prototype.aux = function (id) {
    return id ? this.auxes[id - 1] : null;
  };

  // An annotation as an edit log entry names it: the plainest line that
  // reads back as it (an empty aux counts as none).
  function formatEntry(names, anns, i, del) {
    let s = (del ? '-' : '') + anns.time[i] + ',' + names.mnemonic(anns.type[i]);
    if (anns.subtype[i] || anns.channel[i] || anns.number[i])
      s += '{' + anns.subtype[i] + '/' + anns.channel[i] + '/' + anns.number[i] + '}';
    const aux = names.aux(anns.aux[i]);
    if (aux) s += ',' + aux;
    return s;
  }

  function quoteAux(text) {
    return text ? '"' + text + '"' : 'none';
  }

  // The fields that differ from annotation i to j: "type N → V, channel 0 → 1".
  function formatFields(names, anns, i, j) {
    const parts = [];
    if (anns.type[i] !== anns.type[j])
      parts.push('type ' + names.mnemonic(anns.type[i]) + ' \u2192 ' + names.mnemonic(anns.type[j]));
    for (const field of ['subtype', 'channel', 'number'])
      if (anns[field][i] !== anns[field][j])
        parts.push(field + ' ' + anns[field][i] + ' \u2192 ' + anns[field][j]);
    const a = names.aux(anns.aux[i]) || '';
    const b = names.aux(anns.aux[j]) || '';
    if (a !== b) parts.push('aux ' + quoteAux(a) + ' \u2192 ' + quoteAux(b));
    return parts.join(', ');
  }

  // ---------------------------------------------------------------------------
  // Markup, made element by element; text only ever as textContent.

  function make(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // A line of pieces: text as it is, and times formatted.
  function lineText(pieces, freq) {
    return pieces.map((p) => (typeof p === 'string' ? p : formatTime(p[1], freq))).join('');
  }

  // ---------------------------------------------------------------------------
  // Tables of figures. A sortable one sorts its body by a click on a column's
  // header: numbers as numbers, "-" last either way; the foot stays.

  function isUndefinedCell(text) {
    return text === '-' || text === '';
  }

  // A column whose defined cells are all numbers sorts as numbers, any other
  // as text; "-" comes last either way.
  function compareCells(x, y, ascending, numeric) {
    const ux = isUndefinedCell(x);
    const uy = isUndefinedCell(y);
    if (ux || uy) return ux === uy ? 0 : ux ? 1 : -1;
    const d = numeric ? Number(x) - Number(y) : x < y ? -1 : x > y ? 1 : 0;
    return ascending ? d : -d;
  }

  function tableRow(cells, link) {
    const tr = make('tr');
    cells.forEach((text, c) => {
      const td = make('td');
      if (c === 0 && link >= 0) {
        const a = make('a', null, text);
        a.setAttribute('href', '#s' + link);
        td.appendChild(a);
      } else {
        td.textContent = text;
      }
      tr.appendChild(td);
    });
    return tr;
  }

  function buildTable(t) {
    const table = make('table', 'figures');
    if (t.caption) table.appendChild(make('caption', null, t.caption));
    const head = make('thead');
    const headRow = make('tr');
    const body = make('tbody');
    const foot = make('tfoot');
    const rows = t.rows.map((cells, r) => tableRow(cells, r < t.links.length ? t.links[r] : -1));
    for (const tr of rows) body.appendChild(tr);
    for (const cells of t.foot) foot.appendChild(tableRow(cells, -1));
    const sortBy = (c, th) => {
      const ascending = th.getAttribute('aria-sort') !== 'ascending';
      for (const other of headRow.children) other.setAttribute('aria-sort', 'none');
      th.setAttribute('aria-sort', ascending ? 'ascending' : 'descending');
      const numeric = t.rows.every((cells) => isUndefinedCell(cells[c]) || !isNaN(Number(cells[c])));
      const order = rows.map((tr, r) => r);
      // Array sort is stable: equal cells keep the order given.
      order.sort((a, b) => compareCells(t.rows[a][c], t.rows[b][c], ascending, numeric));
      for (const r of order) body.appendChild(rows[r]);
    };
    t.cols.forEach((name, c) => {
      const th = make('th');
      th.scope = 'col';
      if (t.sortable) {
        const button = make('button', null, name);
        button.type = 'button';
        button.addEventListener('click', () => sortBy(c, th));
        th.appendChild(button);
        th.setAttribute('aria-sort', 'none');
      } else {
        th.textContent = name;
      }
      headRow.appendChild(th);
    });
    head.appendChild(headRow);
    table.append(head, body, foot);
    return table;
  }

  // ---------------------------------------------------------------------------
  // Lists: a row per listed item. A long one (or one past the page's budget of
  // elements) keeps only the rows in view in the document, and makes them as
  // its box scrolls: still one list, every row reachable.

  const FULL_LIST_MAX = 2000;
  const ELEMENTS_PER_PAGE = 24000;

  function List(page, data, freq) {
    this.page = page;
    this.data = data;
    this.freq = freq;
    this.rows = decodeRows(data);
    this.view = data.timeline >= 0 ? page.views[data.timeline] : null;
    this.names = this.view ? this.view.names : null;
    this.anns = this.view ? this.view.anns : null;
    this.selected = -1;
    this.first = 0;
    this.last = 0;
    this.rowHeight = 23;
  }

  // The text of a cell or tip, from the kind's pieces and the row's arguments.
  List.prototype.text = function (pieces, row) {
    const freq = this.view ? this.view.names.freq : this.freq;
    let s = '';
    for (const p of pieces) {
      if (typeof p === 'string') {
        s += p;
        continue;
      }
      const arg = row.args[p[1]];
      switch (p[0]) {
        case 'T': s += formatTime(row.at, freq); break;
        case 'v': s += formatTime(p[1], freq); break;
        case 't': s += formatTime(this.anns.time[arg], freq); break;
        case 'e': s += formatEntry(this.names, this.anns, arg, p[2] === 1); break;
        case 'f': s += formatFields(this.names, this.anns, arg, row.args[p[2]]); break;
        case 'n': s += String(arg); break;
        case 'u': s += formatTime(arg, freq); break;
        case 's': s += this.data.strings[arg]; break;
      }
    }
    return s;
  };

  List.prototype.renderRow = function (r) {
    const row = this.rows[r];
    const tr = make('tr', row.kind.linked ? 'row' : null);
    tr.dataset.row = r;
    row.kind.cells.forEach((pieces, c) => {
      const text = this.text(pieces, row);
      const td = make('td');
      if (c === 0 && row.kind.linked) {
        const button = make('button', 'at', text);
        button.type = 'button';
        td.appendChild(button);
      } else {
        td.textContent = text;
      }
      tr.appendChild(td);
    });
    if (r === this.selected) tr.classList.add('sel');
    return tr;
  };

  List.prototype.build = function () {
    const box = make('div', 'list-block');
    box.appendChild(make('h3', null, this.data.title + ' (' + this.rows.length + ')'));
    this.scroller = make('div', 'list');
    const table = make('table');
    const head = make('thead');
    const headRow = make('tr');
    for (const name of this.data.cols) headRow.appendChild(make('th', null, name));
    head.appendChild(headRow);
    this.body = make('tbody');
    table.append(head, this.body);
    this.scroller.appendChild(table);
    box.appendChild(this.scroller);
    const cost = this.rows.length * (2 + this.data.cols.length);
    this.full = this.rows.length <= FULL_LIST_MAX && cost <= this.page.budget;
    if (this.full) {
      this.page.budget -= cost;
      // Made whole, its columns may take the widths their cells need.
      this.scroller.classList.add('whole');
      for (let r = 0; r < this.rows.length; r++) this.body.appendChild(this.renderRow(r));
    } else {
      this.makePads();
      this.scroller.addEventListener('scroll', () => this.page.schedule(() => this.renderWindow(), this));
    }
    this.body.addEventListener('click', (e) => {
      const tr = e.target.closest('tr');
      if (tr && tr.dataset.row !== undefined) this.activate(Number(tr.dataset.row));
    });
    return box;
  };

  List.prototype.makePads = function () {
    const span = this.data.cols.length;
    this.top = make('tr', 'pad');
    this.bottom = make('tr', 'pad');
    for (const pad of [this.top, this.bottom]) {
      const td = make('td');
      td.colSpan = span;
      pad.appendChild(td);
    }
  };

  // Makes the rows in view, and a few around them; the pads stand for the rest.
  List.prototype.renderWindow = function (force) {
    const n = this.rows.length;
    const h = this.rowHeight;
    const from = Math.max(0, Math.floor(this.scroller.scrollTop / h) - 10);
    const to = Math.min(n, from + Math.ceil(this.scroller.clientHeight / h) + 20);
    if (!force && from === this.first && to === this.last && this.body.firstChild) return;
    this.first = from;
    this.last = to;
    this.body.textContent = '';
    this.top.firstChild.style.height = from * h + 'px';
    this.bottom.firstChild.style.height = (n - to) * h + 'px';
    this.body.appendChild(this.top);
    for (let r = from; r < to; r++) this.body.appendChild(this.renderRow(r));
    this.body.appendChild(this.bottom);
    // The pads count rows at the height the browser gives one.
    const shown = this.body.children[1];
    if (to > from && shown && Math.abs(shown.offsetHeight - h) > 0.5 && shown.offsetHeight > 0) {
      this.rowHeight = shown.offsetHeight;
      this.renderWindow(true);
    }
  };

  List.prototype.rowNode = function (r) {
    if (this.full) return this.body.children[r];
    return r >= this.first && r < this.last ? this.body.children[r - this.first + 1] : null;
  };

  // Marks row r as the one chosen; with scroll, brings it into its box's view.
  List.prototype.select = function (r, scroll) {
    const old = this.selected >= 0 ? this.rowNode(this.selected) : null;
    if (old) old.classList.remove('sel');
    this.selected = r;
    if (scroll) {
      const node = this.full ? this.rowNode(r) : null;
      const top = node ? node.offsetTop : r * this.rowHeight;
      this.scroller.scrollTop = top - this.scroller.clientHeight / 2;
      if (!this.full) this.renderWindow(true);
    }
    const now = this.rowNode(r);
    if (now) now.classList.add('sel');
  };

  // A click on a row, or Enter on its time: the timeline centres on the
  // item and marks it.
  List.prototype.activate = function (r) {
    this.select(r, false);
    const row = this.rows[r];
    if (!row.kind.linked || !this.view) return;
    this.view.centreOn(row.at, true);
    this.view.mark(this, r);
    this.view.bringIntoView();
  };

  // ---------------------------------------------------------------------------
  // Timelines: a canvas with a track per side and a time axis. Only what is
  // in view is drawn, one pixel column standing for all the marks it holds.

  const COLORS = {
    background: ['#ffffff', '#f3f3f3'],
    mark: '#333333',
    listed: '#d4380d',
    selected: '#1456d8',
    grid: '#dedede',
    text: '#222222',
  };
  const LABEL_HEIGHT = 15;
  const AXIS_HEIGHT = 24;
  const STRIP_HEIGHT = 8;
  const MIN_HEIGHT = 140;
  const ZOOM_STEP = 1.25;
  const MIN_SPAN = 10;
  const HOVER_REACH = 8;
  const CLICK_SLOP = 3;

  // The first index of sorted times at or after t (from lo on).
  function lowerBound(times, t, lo) {
    let hi = times.length;
    lo = lo || 0;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (times[mid] < t) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  function View(page, index) {
    const tl = page.data.timelines[index];
    this.page = page;
    this.data = tl;
    this.names = new Names(tl);
    this.anns = decodeAnns(tl);
    this.epoch = tl.epoch;
    this.stageLevel = new Map(tl.stages.map((code, k) => [code, k]));
    this.tracks = tl.tracks.map((name, t) => this.makeTrack(name, t));
    this.listedBy = new Map(); // annotation -> [list, row, position among its annotations]
    this.rowMarks = []; // linked rows that name no annotation: [time, list, row]
    this.navTimes = []; // the times n and p go to
    this.selected = null;
    this.drag = null;
  }

  View.prototype.makeTrack = function (name, t) {
    const idx = [];
    for (let i = 0; i < this.anns.n; i++) if ((this.anns.held[i] >> t) & 1) idx.push(i);
    const time = new Float64Array(idx.length);
    idx.forEach((i, k) => (time[k] = this.anns.time[i]));
    return { name, idx: Int32Array.from(idx), time, listed: [] };
  };

  // Takes in the rows of a list linked to this timeline: what they list is
  // marked apart, and n and p go to their times.
  View.prototype.addList = function (list) {
    list.rows.forEach((row, r) => {
      if (!row.kind.linked) return;
      this.navTimes.push(row.at);
      let position = 0;
      row.kind.args.split('').forEach((letter, k) => {
        if (letter !== 'a') return;
        const i = row.args[k];
        if (!this.listedBy.has(i)) this.listedBy.set(i, [list, r, position]);
        position++;
      });
      if (position === 0) this.rowMarks.push([row.at, list, r]);
    });
  };

  // After every list is in: the listed marks of each track, the times to go
  // to, and the whole record, from the earliest time to the latest.
  View.prototype.finish = function () {
    for (const track of this.tracks) {
      const listed = [];
      track.idx.forEach((i) => {
        if (this.listedBy.has(i)) listed.push(this.anns.time[i]);
      });
      track.listed = Float64Array.from(listed);
    }
    this.navTimes = Float64Array.from(new Set(this.navTimes)).sort();
    let lo = Infinity;
    let hi = -Infinity;
    if (this.anns.n) {
      lo = this.anns.time[0];
      hi = this.anns.time[this.anns.n - 1];
    }
    for (const [t] of this.rowMarks) (lo = Math.min(lo, t)), (hi = Math.max(hi, t + this.epoch));
    if (lo === Infinity) (lo = 0), (hi = 0);
    if (this.epoch > 0) hi = Math.max(hi, lo + this.epoch);
    const pad = Math.max((hi - lo) * 0.02, MIN_SPAN / 2);
    this.whole = [lo, hi];
    this.full = [lo - pad, hi + pad];
    this.v0 = this.full[0];
    this.span = this.full[1] - this.full[0];
  };

  View.prototype.build = function () {
    const box = make('div', 'timeline');
    if (this.data.name) box.appendChild(make('p', 'timeline-name', this.data.name));
    const canvas = make('canvas');
    canvas.tabIndex = 0;
    canvas.setAttribute('role', 'img');
    canvas.setAttribute('aria-label', 'timeline of ' + this.data.tracks.join(', '));
    this.trackHeight = this.epoch > 0 ? 80 : 46;
    const strip = this.rowMarks.length ? STRIP_HEIGHT : 0;
    this.strip = strip;
    const height = Math.max(MIN_HEIGHT, strip + this.tracks.length * this.trackHeight + AXIS_HEIGHT);
    this.trackHeight = (height - strip - AXIS_HEIGHT) / Math.max(1, this.tracks.length);
    canvas.style.height = height + 'px';
    this.canvas = canvas;
    this.context = canvas.getContext('2d');
    box.appendChild(canvas);
    box.appendChild(make('p', 'timeline-help',
      'wheel: zoom \u00b7 drag or \u2190 \u2192 PageUp PageDown: pan \u00b7 + \u2212: zoom \u00b7 ' +
      'Home End 0: start, end, whole \u00b7 n p: next, previous listed item'));
    this.bind();
    return box;
  };

  // ---- The view: its start v0 and its span, in samples.

  View.prototype.samplesPerPixel = function () {
    return this.span / Math.max(1, this.canvas.clientWidth);
  };

  View.prototype.xOf = function (t) {
    return (t - this.v0) / this.samplesPerPixel();
  };

  // Sets the view, its span kept between a few samples and the whole record
  // and its middle within the record.
  View.prototype.setView = function (v0, span) {
    const widest = this.full[1] - this.full[0];
    if (span >= widest) {
      this.v0 = this.full[0];
      this.span = widest;
    } else {
      this.span = Math.max(MIN_SPAN, span);
      const middle = Math.min(this.whole[1], Math.max(this.whole[0], v0 + this.span / 2));
      this.v0 = middle - this.span / 2;
    }
    this.requestDraw();
  };

  View.prototype.zoomAbout = function (t, factor) {
    const span = this.span * factor;
    this.setView(t - ((t - this.v0) * span) / this.span, span);
  };

  View.prototype.pan = function (samples) {
    this.setView(this.v0 + samples, this.span);
  };

  // The span a click on a row narrows the view to: 30 s, 10 epochs, or
  // 10,000 samples without a frequency.
  View.prototype.narrowest = function () {
    if (this.epoch > 0) return 10 * this.epoch;
    return this.names.freq ? 30 * this.names.freq.hz : 10000;
  };

  // Puts time t at the middle; with narrow, no wider than narrowest(). The
  // view then depends on t and the span before alone.
  View.prototype.centreOn = function (t, narrow) {
    const span = narrow ? Math.min(this.span, this.narrowest()) : this.span;
    this.span = span;
    this.v0 = t - span / 2;
    this.requestDraw();
  };

  View.prototype.mark = function (list, r) {
    this.selected = { list, row: list.rows[r] };
    this.requestDraw();
  };

  View.prototype.bringIntoView = function () {
    const box = this.canvas.getBoundingClientRect();
    if (box.top < 0 || box.bottom > window.innerHeight) this.canvas.scrollIntoView({ block: 'nearest' });
  };

  // ---- Drawing.

  View.prototype.requestDraw = function () {
    this.page.schedule(() => this.draw(), this);
  };

  View.prototype.draw = function () {
    const canvas = this.canvas;
    const w = canvas.clientWidth;
    const h = canvas.clientHeight;
    if (!w || !h) return;
    const ratio = window.devicePixelRatio || 1;
    if (canvas.width !== Math.round(w * ratio) || canvas.height !== Math.round(h * ratio)) {
      canvas.width = Math.round(w * ratio);
      canvas.height = Math.round(h * ratio);
    }
    const g = this.context;
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.fillStyle = COLORS.background[0];
    g.fillRect(0, 0, w, h);
    this.tracks.forEach((track, t) => {
      const y = this.strip + t * this.trackHeight;
      g.fillStyle = COLORS.background[t % 2];
      g.fillRect(0, y, w, this.trackHeight);
    });
    this.drawAxis(g, w, h);
    this.tracks.forEach((track, t) => this.drawTrack(g, track, t, w));
    this.drawRowMarks(g, w);
    this.drawSelected(g, w);
  };

  // Round times for the axis: steps in seconds with a frequency, else in samples.
  const SECOND_STEPS = [0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30,
    60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400];

  View.prototype.axisStep = function (w) {
    const least = (this.span / w) * 110;
    const hz = this.names.freq ? this.names.freq.hz : 0;
    if (hz) {
      for (const s of SECOND_STEPS) if (s * hz >= least) return { samples: s * hz, seconds: s };
      const days = Math.ceil(least / hz / 86400);
      return { samples: days * 86400 * hz, seconds: days * 86400 };
    }
    let step = 1;
    for (;;) {
      for (const m of [1, 2, 5]) if (m * step >= least) return { samples: m * step, seconds: 0 };
      step *= 10;
    }
  };

  function clockLabel(seconds, step) {
    const ms = Math.round(seconds * 1000);
    const sign = ms < 0 ? '-' : '';
    const a = Math.abs(ms);
    let s = Math.floor(a / 3600000) + ':' + pad(Math.floor(a / 60000) % 60, 2) + ':' +
      pad(Math.floor(a / 1000) % 60, 2);
    if (step < 1) s += '.' + pad(a % 1000, 3);
    return sign + s;
  }

  View.prototype.drawAxis = function (g, w, h) {
    const step = this.axisStep(w);
    const y = h - AXIS_HEIGHT;
    g.fillStyle = COLORS.text;
    g.font = '11px system-ui, sans-serif';
    g.textBaseline = 'top';
    g.fillRect(0, y, w, 1);
    const first = Math.ceil(this.v0 / step.samples);
    for (let k = first; k * step.samples <= this.v0 + this.span; k++) {
      const t = k * step.samples;
      const x = Math.round(this.xOf(t)) + 0.5;
      g.fillStyle = COLORS.grid;
      g.fillRect(x - 0.5, this.strip, 1, y - this.strip);
      g.fillStyle = COLORS.text;
      g.fillRect(x - 0.5, y, 1, 5);
      const label = step.seconds ? clockLabel(k * step.seconds, step.seconds) : String(Math.round(t));
      g.fillText(label, Math.min(Math.max(2, x + 3), w - g.measureText(label).width - 2), y + 7);
    }
  };

  // Marks every column of the band [y0, y1) that holds one of times in view:
  // one at a time where they are fewer than the columns, else column by
  // column, so that a dense day costs no more than a sparse minute.
  View.prototype.fillColumns = function (g, times, y0, y1, w, width) {
    const spp = this.samplesPerPixel();
    const end = lowerBound(times, this.v0 + this.span + spp);
    let i = lowerBound(times, this.v0 - spp);
    if (end - i <= 4 * w) {
      let last = -Infinity;
      for (; i < end; i++) {
        const col = Math.floor(this.xOf(times[i]));
        if (col === last) continue;
        last = col;
        g.fillRect(col + 0.5 - width / 2, y0, width, y1 - y0);
      }
      return;
    }
    for (let col = -1; col <= w && i < end; col++) {
      const t1 = this.v0 + (col + 1) * spp;
      if (times[i] >= t1) {
        i = lowerBound(times, t1, i);
        continue;
      }
      g.fillRect(col + 0.5 - width / 2, y0, width, y1 - y0);
      i = lowerBound(times, t1, i);
    }
  };

  View.prototype.bandOf = function (t) {
    const y = this.strip + t * this.trackHeight;
    return { top: y, marks: y + LABEL_HEIGHT, bottom: y + this.trackHeight };
  };

  View.prototype.drawTrack = function (g, track, t, w) {
    const band = this.bandOf(t);
    g.fillStyle = COLORS.text;
    g.font = '12px system-ui, sans-serif';
    g.textBaseline = 'top';
    g.fillText(track.name, 4, band.top + 2);
    if (this.epoch > 0) {
      this.drawStages(g, track, band, w);
    } else {
      g.fillStyle = COLORS.mark;
      this.fillColumns(g, track.time, band.marks + 3, band.bottom - 4, w, 1);
    }
    g.fillStyle = COLORS.listed;
    this.fillColumns(g, track.listed, band.marks, band.bottom - 1, w, 2);
  };

  // A hypnogram: the stage in force from each mark to the next, a level per
  // stage, and a tick at every mark. An annotation that is no stage ends the
  // line until the next stage mark; the last mark's epoch ends it.
  View.prototype.drawStages = function (g, track, band, w) {
    const levels = Math.max(1, this.data.stages.length);
    const yOf = (level) => band.marks + 4 + ((band.bottom - band.marks - 10) * level) / Math.max(1, levels - 1);
    const times = track.time;
    let i = Math.max(0, lowerBound(times, this.v0) - 1);
    const end = Math.min(times.length, lowerBound(times, this.v0 + this.span) + 1);
    g.fillStyle = COLORS.mark;
    if (end - i > 3 * w) {
      this.fillColumns(g, times, band.marks + 3, band.bottom - 4, w, 1);
      return;
    }
    for (; i < end; i++) {
      const level = this.stageLevel.get(this.anns.type[track.idx[i]]);
      const x0 = this.xOf(times[i]);
      const next = i + 1 < times.length ? times[i + 1] : times[i] + this.epoch;
      const x1 = this.xOf(next);
      if (level === undefined) continue;
      const y = yOf(level);
      g.fillRect(Math.max(-1, x0), y - 1, Math.max(1, Math.min(w + 1, x1) - Math.max(-1, x0)), 2);
      g.fillRect(Math.floor(x0), y - 3, 1, 6);
      if (i + 1 < times.length) {
        const after = this.stageLevel.get(this.anns.type[track.idx[i + 1]]);
        if (after !== undefined) {
          const y2 = yOf(after);
          g.fillRect(Math.floor(x1), Math.min(y, y2) - 1, 1, Math.abs(y2 - y) + 2);
        }
      }
    }
  };

  // Listed items that name no annotation (an epoch, a time looked at): a bar
  // in the strip above the tracks.
  View.prototype.drawRowMarks = function (g, w) {
    if (!this.rowMarks.length) return;
    g.fillStyle = COLORS.listed;
    for (const [t] of this.rowMarks) this.fillSpan(g, t, 0, this.strip - 2, w);
  };

  View.prototype.fillSpan = function (g, t, y0, y1, w) {
    const x0 = this.xOf(t);
    const x1 = this.epoch > 0 ? this.xOf(t + this.epoch) : x0;
    if (x1 < -2 || x0 > w + 2) return;
    g.fillRect(Math.floor(x0) - 1, y0, Math.max(3, x1 - x0), y1 - y0);
  };

  View.prototype.drawSelected = function (g, w) {
    if (!this.selected) return;
    const { list, row } = this.selected;
    g.fillStyle = COLORS.selected;
    let named = 0;
    row.kind.args.split('').forEach((letter, k) => {
      if (letter !== 'a' || list.view !== this) return;
      named++;
      const i = row.args[k];
      const x = Math.floor(this.xOf(this.anns.time[i]));
      if (x < -3 || x > w + 3) return;
      this.tracks.forEach((track, t) => {
        if (!((this.anns.held[i] >> t) & 1)) return;
        const band = this.bandOf(t);
        g.fillRect(x - 1, band.marks, 3, band.bottom - band.marks - 1);
        g.beginPath();
        g.moveTo(x + 0.5, band.marks);
        g.lineTo(x - 4.5, band.marks - 6);
        g.lineTo(x + 5.5, band.marks - 6);
        g.fill();
      });
    });
    if (!named && this.strip) this.fillSpan(g, row.at, 0, this.strip - 2, w);
  };

  // ---- Pointing: the track under the pointer and its nearest mark.

  View.prototype.trackAt = function (y) {
    const t = Math.floor((y - this.strip) / this.trackHeight);
    return Math.min(this.tracks.length - 1, Math.max(0, t));
  };

  // The annotation on the track under (x, y) nearest in time, when its mark
  // lies within reach; a listed one wins a tie.
  View.prototype.nearest = function (x, y) {
    if (!this.tracks.length) return -1;
    const track = this.tracks[this.trackAt(y)];
    const t = this.v0 + x * this.samplesPerPixel();
    const k = lowerBound(track.time, t);
    let best = -1;
    let bestDistance = Infinity;
    for (const j of [k - 1, k]) {
      if (j < 0 || j >= track.time.length) continue;
      const same = lowerBound(track.time, track.time[j]);
      // Of several at one time, a listed one is shown.
      let pick = same;
      for (let m = same; m < track.time.length && track.time[m] === track.time[j]; m++)
        if (this.listedBy.has(track.idx[m])) {
          pick = m;
          break;
        }
      const d = Math.abs(this.xOf(track.time[j]) - x);
      if (d < bestDistance || (d === bestDistance && this.listedBy.has(track.idx[pick]))) {
        bestDistance = d;
        best = track.idx[pick];
      }
    }
    return bestDistance <= HOVER_REACH ? best : -1;
  };

  View.prototype.tipText = function (i) {
    const a = this.anns;
    const held = this.tracks.filter((track, t) => (a.held[i] >> t) & 1).map((track) => track.name);
    const lines = [
      formatTime(a.time[i], this.names.freq),
      'held by ' + held.join(' and '),
      'type ' + this.names.typeWords(a.type[i]),
      'subtype ' + a.subtype[i] + ', channel ' + a.channel[i] + ', number ' + a.number[i],
    ];
    const aux = this.names.aux(a.aux[i]);
    if (aux !== null) lines.push('aux "' + aux + '"');
    const listed = this.listedBy.get(i);
    if (listed) {
      const [list, r, position] = listed;
      const row = list.rows[r];
      const tip = row.kind.tips[position];
      lines.push(tip ? list.text(tip, row) : row.kind.name);
    }
    return lines.join('\n');
  };

  View.prototype.showTip = function (e) {
    const tip = this.page.tip;
    const i = this.nearest(e.offsetX, e.offsetY);
    if (i < 0) {
      tip.hidden = true;
      return;
    }
    tip.textContent = this.tipText(i);
    tip.hidden = false;
    const room = tip.getBoundingClientRect();
    const x = e.clientX + 14 + room.width > window.innerWidth ? e.clientX - 14 - room.width : e.clientX + 14;
    const y = e.clientY + 14 + room.height > window.innerHeight ? e.clientY - 14 - room.height : e.clientY + 14;
    tip.style.left = Math.max(0, x) + 'px';
    tip.style.top = Math.max(0, y) + 'px';
  };

  // A press and release without moving: the mark's row, if it has one, is chosen.
  View.prototype.clickAt = function (x, y) {
    const i = this.nearest(x, y);
    const listed = i >= 0 ? this.listedBy.get(i) : null;
    if (!listed) return;
    const [list, r] = listed;
    list.select(r, true);
    this.mark(list, r);
  };

  // ---- Mouse and keys.

  View.prototype.bind = function () {
    const c = this.canvas;
    // Not passive: the wheel zooms the timeline, never the page.
    c.addEventListener('wheel', (e) => {
      // A wheel that already scrolls the page (the scroll began outside the
      // timeline) cannot be stopped, and is left to the page.
      if (!e.cancelable) return;
      e.preventDefault();
      if (!e.deltaY) return;
      const t = this.v0 + e.offsetX * this.samplesPerPixel();
      this.zoomAbout(t, e.deltaY < 0 ? 1 / ZOOM_STEP : ZOOM_STEP);
      // The mark under the pointer may be another one now.
      this.showTip(e);
    }, { passive: false });
    c.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      c.focus({ preventScroll: true });
      // Captured, so that the drag goes on when the pointer leaves the canvas.
      c.setPointerCapture(e.pointerId);
      this.drag = { x: e.clientX, v0: this.v0, moved: false };
      this.page.tip.hidden = true;
    });
    c.addEventListener('pointermove', (e) => {
      if (!this.drag) return this.showTip(e);
      const dx = e.clientX - this.drag.x;
      if (Math.abs(dx) > CLICK_SLOP) this.drag.moved = true;
      if (!this.drag.moved) return;
      c.classList.add('dragging');
      this.setView(this.drag.v0 - dx * this.samplesPerPixel(), this.span);
    });
    const release = (e, click) => {
      if (!this.drag) return;
      const moved = this.drag.moved;
      this.drag = null;
      c.classList.remove('dragging');
      if (click && !moved) this.clickAt(e.offsetX, e.offsetY);
    };
    c.addEventListener('pointerup', (e) => release(e, true));
    c.addEventListener('pointercancel', (e) => release(e, false));
    c.addEventListener('lostpointercapture', (e) => release(e, false));
    c.addEventListener('pointerleave', () => {
      if (!this.drag) this.page.tip.hidden = true;
    });
  };

  // Centres on the next (dir 1) or previous (-1) listed time, keeping the zoom.
  View.prototype.step = function (dir) {
    const middle = this.v0 + this.span / 2;
    const times = this.navTimes;
    let k = dir > 0 ? lowerBound(times, middle) : lowerBound(times, middle) - 1;
    if (dir > 0 && k < times.length && times[k] <= middle) k++;
    if (k < 0 || k >= times.length) return;
    this.centreOn(times[k], false);
  };

  // Returns whether the key was the timeline's.
  View.prototype.key = function (key) {
    const s = this.span;
    switch (key) {
      case 'ArrowLeft': this.pan(-s / 5); break;
      case 'ArrowRight': this.pan(s / 5); break;
      case 'PageUp': this.pan(-s); break;
      case 'PageDown': this.pan(s); break;
      case '+': case '=': this.zoomAbout(this.v0 + s / 2, 1 / ZOOM_STEP); break;
      case '-': this.zoomAbout(this.v0 + s / 2, ZOOM_STEP); break;
      case 'Home': this.setView(this.full[0], s); break;
      case 'End': this.setView(this.full[1] - s, s); break;
      case '0': this.setView(this.full[0], Infinity); break;
      case 'n': this.step(1); break;
      case 'p': this.step(-1); break;
      default: return false;
    }
    return true;
  };

  // ---------------------------------------------------------------------------
  // The page.

  function Page(data) {
    this.data = data;
    this.budget = ELEMENTS_PER_PAGE;
    this.tip = document.getElementById('tip');
    this.pending = new Map();
    this.frame = 0;
    this.drawn = false;
    this.views = data.timelines.map((tl, k) => new View(this, k));
    this.lists = [];
  }

  // Runs fn at the next frame, once however often it is asked for.
  Page.prototype.schedule = function (fn, key) {
    this.pending.set(key || fn, fn);
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      const jobs = Array.from(this.pending.values());
      this.pending.clear();
      this.frame = 0;
      for (const job of jobs) job();
      if (!this.drawn && this.views.length) {
        this.drawn = true;
        performance.mark('report-drawn');
      }
    });
  };

  Page.prototype.buildSection = function (s, k, listOf) {
    const section = make('section');
    section.id = 's' + k;
    const freq = parseFrequency(s.freq);
    if (s.heading) section.appendChild(make(k === 0 ? 'h1' : 'h2', null, s.heading));
    for (const [kind, what] of s.blocks) {
      if (kind === 'p') section.appendChild(make('p', 'line', lineText(what, freq)));
      else if (kind === 't') section.appendChild(buildTable(this.data.tables[what]));
      else if (kind === 'g') section.appendChild(this.views[what].build());
      else if (kind === 'l') section.appendChild(listOf(what, freq).build());
    }
    return section;
  };

  Page.prototype.build = function (main) {
    const data = this.data;
    // Lists take their frequency from their section; their rows are read
    // before any timeline is laid out, since they mark its items.
    const listFreq = new Map();
    data.sections.forEach((s) => {
      for (const [kind, what] of s.blocks) if (kind === 'l') listFreq.set(what, parseFrequency(s.freq));
    });
    this.lists = data.lists.map((l, k) => new List(this, l, listFreq.get(k) || null));
    for (const list of this.lists) if (list.view) list.view.addList(list);
    for (const view of this.views) view.finish();
    main.textContent = '';
    data.sections.forEach((s, k) => main.appendChild(this.buildSection(s, k, (i) => this.lists[i])));
    for (const list of this.lists) if (!list.full) list.renderWindow(true);
    for (const view of this.views) {
      view.requestDraw();
      new ResizeObserver(() => view.requestDraw()).observe(view.canvas);
    }
  };

  // Keys go to the timeline that has the focus, or to the first one when
  // nothing has it.
  Page.prototype.viewForKeys = function () {
    const active = document.activeElement;
    for (const view of this.views) if (view.canvas === active) return view;
    if (!active || active === document.body || active === document.documentElement)
      return this.views[0] || null;
    return null;
  };

  function start() {
    const main = document.getElementById('page');
    let page;
    try {
      const data = JSON.parse(document.getElementById('data').textContent);
      document.title = data.title || 'annfile report';
      page = new Page(data);
      page.build(main);
    } catch (error) {
      main.textContent = 'This page could not show its data: ' + error.message;
      console.error(error);
      return;
    }
    document.addEventListener('keydown', (e) => {
      if (e.ctrlKey || e.metaKey || e.altKey) return;
      const view = page.viewForKeys();
      if (view && view.key(e.key)) e.preventDefault();
    });
  }

  start();
})();
