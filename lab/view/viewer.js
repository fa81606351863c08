"use strict";
// Replays traces of sga-lab trace: the data is in the page, nothing is fetched.
(function () {
  const SVG = "http://www.w3.org/2000/svg";
  const GENES = 24;
  const LB = 0;
  const UB = 50;
  const PI = 3.1415926535;
  // Sequential colours, dark for the best rank to light for the worst; their lightness grows
  // steadily, so the ranks stay apart in grey scale too.
  const RANK_COLOURS = ["#440154", "#482878", "#3e4989", "#31688e", "#26828e", "#1f9e89",
                        "#35b779", "#6ece58", "#b5de2b", "#fde725"];
  const ZOOMS = [8, 4, 2, 1, 0.5, 0.25, 0.1, 0.05, 0.02, 0.01, 0.005, 0.002, 0.001];

  const started = performance.now();
  const data = JSON.parse(document.getElementById("trace-data").textContent);
  const timings = { parse: performance.now() - started, firstDraw: null, renders: [] };
  window.sgaView = { timings: timings, data: data };

  function objective(x) {
    const y = x * PI;
    return Math.sin(y) + 10 * Math.sin(y / (UB - LB));
  }

  function element(name, attributes, parent, text) {
    const node = document.createElementNS(SVG, name);
    for (const key in attributes) node.setAttribute(key, attributes[key]);
    if (text !== undefined) node.textContent = text;
    if (parent) parent.appendChild(node);
    return node;
  }

  function html(name, attributes, parent, text) {
    const node = document.createElement(name);
    for (const key in attributes) node.setAttribute(key, attributes[key]);
    if (text !== undefined) node.textContent = text;
    if (parent) parent.appendChild(node);
    return node;
  }

  function rankColour(rank, count) {
    const t = count > 1 ? rank / (count - 1) : 0;
    const at = t * (RANK_COLOURS.length - 1);
    const low = Math.floor(at);
    const high = Math.min(low + 1, RANK_COLOURS.length - 1);
    const mix = at - low;
    const channel = (colour, i) => parseInt(colour.substr(1 + 2 * i, 2), 16);
    let out = "#";
    for (let i = 0; i < 3; ++i) {
      const value = Math.round(channel(RANK_COLOURS[low], i) * (1 - mix) +
                               channel(RANK_COLOURS[high], i) * mix);
      out += value.toString(16).padStart(2, "0");
    }
    return out;
  }

  const PALETTE = [];
  for (let i = 0; i < 256; ++i) PALETTE.push(rankColour(i, 256));
  function colourOfRank(rank, count) {
    return PALETTE[count > 1 ? Math.round(rank / (count - 1) * 255) : 0];
  }

  function fixed(value, digits) {
    return Number(value).toFixed(digits);
  }

  function geneOf(value, j) {
    return (value >>> j) & 1;
  }

  function geneList(bits) {
    const genes = [];
    for (let j = 0; j < GENES; ++j) if (geneOf(bits, j)) genes.push(j);
    return genes;
  }

  // A plot area inside an SVG of width x height, mapping data onto it.
  function makePlot(svg, width, height, margin) {
    svg.setAttribute("viewBox", "0 0 " + width + " " + height);
    const plot = {
      svg: svg, left: margin.left, top: margin.top,
      width: width - margin.left - margin.right, height: height - margin.top - margin.bottom,
      x0: 0, x1: 1, y0: 0, y1: 1,
    };
    plot.px = (x) => plot.left + (x - plot.x0) / (plot.x1 - plot.x0) * plot.width;
    plot.py = (y) => plot.top + (plot.y1 - y) / (plot.y1 - plot.y0) * plot.height;
    plot.publish = () => {
      const d = svg.dataset;
      d.x0 = plot.x0; d.x1 = plot.x1; d.y0 = plot.y0; d.y1 = plot.y1;
      d.left = plot.left; d.top = plot.top; d.width = plot.width; d.height = plot.height;
    };
    return plot;
  }

  function ticks(low, high, count) {
    const span = high - low;
    const raw = span / count;
    const power = Math.pow(10, Math.floor(Math.log10(raw)));
    const step = [1, 2, 5, 10].map((m) => m * power).find((s) => s >= raw) || raw;
    const out = [];
    for (let t = Math.ceil(low / step) * step; t <= high + step * 1e-9; t += step) {
      out.push(Math.abs(t) < step * 1e-9 ? 0 : t);
    }
    return { values: out, step: step };
  }

  function tickText(value, step) {
    const digits = Math.max(0, Math.min(6, -Math.floor(Math.log10(step) + 1e-9)));
    return value.toFixed(digits);
  }

  function drawAxes(plot, group, xLabel, yLabel) {
    group.textContent = "";
    const xt = ticks(plot.x0, plot.x1, 8);
    const yt = ticks(plot.y0, plot.y1, 6);
    for (const t of xt.values) {
      const x = plot.px(t);
      element("line", { class: "grid", x1: x, x2: x, y1: plot.top, y2: plot.top + plot.height },
              group);
      element("text", { x: x, y: plot.top + plot.height + 14 + (plot.below || 0),
                        "text-anchor": "middle" }, group, tickText(t, xt.step));
    }
    for (const t of yt.values) {
      const y = plot.py(t);
      element("line", { class: "grid", x1: plot.left, x2: plot.left + plot.width, y1: y, y2: y },
              group);
      element("text", { x: plot.left - 5, y: y + 4, "text-anchor": "end" }, group,
              tickText(t, yt.step));
    }
    element("rect", { x: plot.left, y: plot.top, width: plot.width, height: plot.height,
                      fill: "none", class: "axis" }, group);
    element("text", { x: plot.left + plot.width / 2,
                      y: plot.top + plot.height + 29 + (plot.below || 0),
                      "text-anchor": "middle" }, group, xLabel);
    element("text", { x: 12, y: plot.top + plot.height / 2, "text-anchor": "middle",
                      transform: "rotate(-90 12 " + (plot.top + plot.height / 2) + ")" },
            group, yLabel);
  }

  function curvePath(plot, samples, from, to) {
    let d = "";
    for (let i = 0; i <= samples; ++i) {
      const x = from + (to - from) * i / samples;
      d += (i ? "L" : "M") + plot.px(x).toFixed(2) + " " + plot.py(objective(x)).toFixed(2);
    }
    return d;
  }

  function diamond(x, y, r) {
    return "M" + x + " " + (y - r) + "L" + (x + r) + " " + y + "L" + x + " " + (y + r) +
           "L" + (x - r) + " " + y + "Z";
  }

  function star(x, y, r) {
    let d = "";
    for (let i = 0; i < 10; ++i) {
      const a = Math.PI / 2 + i * Math.PI / 5;
      const rr = i % 2 ? r * 0.45 : r;
      d += (i ? "L" : "M") + (x + rr * Math.cos(a)).toFixed(2) + " " +
           (y - rr * Math.sin(a)).toFixed(2);
    }
    return d + "Z";
  }

  // x of a chromosome's binary value, with the program's own arithmetic.
  const VALUES = 16777215;  // 2^24 - 1
  function xOfValue(value) {
    return value / VALUES * (UB - LB) + LB;
  }

  // The steps inside the step to a generation, in the program's order: the elite first, then
  // per pair selection, the crossover decision with crossover, mutation, and scoring.
  const STAGES = ["selection", "crossover", "mutation", "scoring"];
  function subStepCount(gen) {
    return gen.el < 0 ? 0 : 1 + STAGES.length * gen.p.length;
  }
  function subStepAt(step) {  // { pair: index or -1 for the elite, stage: index }
    if (step === 0) return { pair: -1, stage: -1 };
    return { pair: Math.floor((step - 1) / STAGES.length), stage: (step - 1) % STAGES.length };
  }

  // Ones per gene and the mean Hamming distance between two individuals of a generation.
  function geneCounts(gen) {
    const ones = new Array(GENES).fill(0);
    for (const value of gen.v) {
      for (let j = 0; j < GENES; ++j) ones[j] += (value >>> j) & 1;
    }
    return ones;
  }
  function meanHamming(ones, n) {
    if (n < 2) return 0;
    let sum = 0;
    for (const c of ones) sum += c * (n - c);
    return sum / (n * (n - 1) / 2);
  }

  // ---- One trace's part of the page ----------------------------------------------------

  function TraceView(trace, number, root) {
    this.trace = trace;
    this.id = "t" + number;
    this.number = number;
    this.popSize = trace.parameters.PopSize;
    this.first = trace.gens[0].g;
    this.last = trace.gens[trace.gens.length - 1].g;
    this.slot = null;  // the selected individual; null follows the best
    this.zoom = 2;
    this.build(number, root);
  }

  TraceView.prototype.generation = function (g) {
    const index = g - this.first;
    if (index < 0 || index >= this.trace.gens.length) return null;
    const gen = this.trace.gens[index];
    if (!gen.x) gen.x = gen.v.map(xOfValue);
    return gen;
  };

  TraceView.prototype.build = function (number, root) {
    const id = this.id;
    const section = html("section", { class: "trace", id: id, "aria-labelledby": id + "-title" },
                         root);
    html("h2", { id: id + "-title" }, section,
         (data.traces.length > 1 ? "Run " + (number + 1) + ": " : "") + this.trace.label);
    this.status = html("p", { class: "status", id: id + "-status", "aria-live": "polite" },
                       section);
    const stage = html("div", { class: "stage" }, section);
    const main = html("div", { class: "stage-main" }, stage);
    const side = html("div", { class: "stage-side" }, stage);
    this.steps = html("div", { class: "steps", id: id + "-steps", "aria-live": "polite" },
                      side);

    const landscapeFigure = html("figure", {}, main);
    this.landscape = this.makePointPlot(landscapeFigure, id + "-landscape",
                                        "The population on f(x) over the whole interval", true);
    legend(landscapeFigure);
    html("figcaption", {}, landscapeFigure,
         "The population on f(x); \u00D7n: n individuals on one point; bars under the axis: " +
         "individuals per half unit of x; P1, P2: the picked one's parents in the generation " +
         "before. Click a point to pick it.");

    const individual = html("section", { class: "panel individual",
                                          "aria-labelledby": id + "-individual-title" }, side);
    const head = html("div", { class: "head" }, individual);
    html("h3", { id: id + "-individual-title" }, head, "Individual");
    const pick = html("div", { class: "pick" }, head);
    const label = html("label", { for: id + "-slot" }, pick, "Slot ");
    this.slotInput = html("input", { type: "number", id: id + "-slot", min: 0,
                                     max: this.popSize - 1, step: 1, value: 0 }, label);
    const previous = html("button", { type: "button", id: id + "-previous",
                                      "aria-keyshortcuts": "[" }, pick, "\u25C0\uFE0E Previous");
    const next = html("button", { type: "button", id: id + "-next", "aria-keyshortcuts": "]" },
                      pick, "Next \u25B6\uFE0E");
    const best = html("button", { type: "button", id: id + "-pick-best",
                                  "aria-keyshortcuts": "B" }, pick, "Best");
    const elite = html("button", { type: "button", id: id + "-pick-elite" }, pick, "Elite");
    this.slotInput.addEventListener("change", () => {
      const value = Math.round(Number(this.slotInput.value));
      if (Number.isFinite(value)) this.select(Math.min(this.popSize - 1, Math.max(0, value)));
    });
    previous.addEventListener("click", () => this.selectBy(-1));
    next.addEventListener("click", () => this.selectBy(1));
    best.addEventListener("click", () => { this.slot = null; render(); });
    elite.addEventListener("click", () => this.select(0));
    this.about = html("p", { class: "about", id: id + "-about" }, individual);
    const scroller = html("div", { class: "scroller" }, individual);
    this.rows = html("div", { class: "rows", id: id + "-genes", tabindex: "0",
                              "aria-label": "Genes, scroll sideways for all 24" }, scroller);
    html("p", { class: "scroll-hint", "aria-hidden": "true" }, individual,
         "\u2190 the rows scroll sideways: 24 genes \u2192");
    this.made = html("div", { class: "made", id: id + "-made" }, individual);

    const tournaments = html("section", { class: "panel tournaments",
                                          "aria-labelledby": id + "-tournaments-title" }, side);
    html("h3", { id: id + "-tournaments-title" }, tournaments, "Selection in this step");
    this.summary = html("p", { class: "summary", id: id + "-summary" }, tournaments);
    this.tournamentList = html("div", { id: id + "-tournaments" }, tournaments);

    const more = html("div", { class: "plots" }, section);
    const zoomFigure = html("figure", {}, more);
    const zoomBar = html("div", { class: "pick" }, zoomFigure);
    const zoomIn = html("button", { type: "button", id: id + "-zoom-in",
                                    "aria-keyshortcuts": "+" }, zoomBar, "Zoom in (+)");
    const zoomOut = html("button", { type: "button", id: id + "-zoom-out",
                                     "aria-keyshortcuts": "-" }, zoomBar, "Zoom out (\u2212)");
    zoomIn.addEventListener("click", () => { this.zoomBy(1); render(); });
    zoomOut.addEventListener("click", () => { this.zoomBy(-1); render(); });
    this.zoomPlot = this.makePointPlot(zoomFigure, id + "-zoom", "The region around the best",
                                       false);
    this.zoomCaption = html("figcaption", { id: id + "-zoom-caption" }, zoomFigure);

    // fbest and favg under the tournaments: on a wide projector screen it is in view too.
    const progressFigure = html("figure", { class: "progress" }, side);
    const svg = element("svg", { id: id + "-progress", role: "img",
                                 "aria-label": "fbest and favg over the generations so far" },
                        progressFigure);
    this.progress = makePlot(svg, 640, 260, { left: 52, right: 14, top: 12, bottom: 36 });
    html("figcaption", {}, progressFigure,
         "fbest (solid) and favg (dashed) over the generations so far; the dotted line marks " +
         "the generation shown.");
    this.buildProgress();

    const selectionFigure = html("figure", {}, more);
    this.selection = makePlot(
        element("svg", { id: id + "-selection", role: "img",
                         "aria-label": "Times each individual was chosen as a parent, by rank" },
                selectionFigure),
        640, 260, { left: 52, right: 14, top: 12, bottom: 36 });
    this.selectionCaption = html("figcaption", { id: id + "-selection-caption" },
                                 selectionFigure);

    this.buildGenePanels(more);
  };

  TraceView.prototype.makePointPlot = function (figure, id, label, strip) {
    const svg = element("svg", { id: id, role: "img", "aria-label": label }, figure);
    const plot = makePlot(svg, 640, strip ? 356 : 330,
                          { left: 48, right: 12, top: 14, bottom: strip ? 64 : 38 });
    plot.below = strip ? 24 : 0;  // room for the strip between the plot and its ticks
    element("defs", {}, svg).appendChild(
        element("clipPath", { id: id + "-clip" }, null)).appendChild(
        element("rect", { x: plot.left, y: plot.top, width: plot.width, height: plot.height }));
    plot.axes = element("g", {}, svg);
    if (strip) plot.strip = element("g", { class: "strip", id: id + "-strip" }, svg);
    const inside = element("g", { "clip-path": "url(#" + id + "-clip)" }, svg);
    plot.curve = element("path", { class: "curve" }, inside);
    plot.optimumLine = element("line", { class: "optimum" }, inside);
    plot.ghosts = element("g", { class: "ghosts" }, inside);
    plot.ghostPool = [];
    plot.points = element("g", { class: "points" }, inside);
    plot.pool = [];
    for (let i = 0; i < this.popSize; ++i) {
      plot.pool.push(element("circle", { class: "pt", r: 4 }, plot.points));
    }
    plot.lineage = element("g", { class: "lineage" }, inside);
    plot.best = element("circle", { class: "best", r: 8 }, inside);
    plot.chosen = element("circle", { class: "chosen", r: 10 }, inside);
    plot.counts = element("g", { class: "counts", "aria-hidden": "true" }, inside);
    plot.elite = element("path", { class: "elite" }, inside);  // on top of the rings
    plot.star = element("path", { class: "star" }, inside);
    plot.optimumText = element("text", { "text-anchor": "start" }, inside);
    plot.points.addEventListener("click", (event) => {
      const slot = event.target.dataset && event.target.dataset.slot;
      if (slot !== undefined) this.select(Number(slot));
    });
    plot.key = null;
    return plot;
  };

  TraceView.prototype.zoomBy = function (direction) {
    const index = ZOOMS.indexOf(this.zoom) + direction;
    this.zoom = ZOOMS[Math.max(0, Math.min(ZOOMS.length - 1, index))];
  };

  TraceView.prototype.select = function (slot) {
    this.slot = slot;
    render();
  };

  TraceView.prototype.selectBy = function (step) {
    const shown = this.slot === null ? this.shownBest : this.slot;
    this.select((shown + step + this.popSize) % this.popSize);
  };

  // Ranks: the number of individuals strictly fitter, so that equals share a colour.
  function ranking(gen) {
    const order = gen.f.map((_, i) => i);
    order.sort((a, b) => gen.f[a] - gen.f[b] || a - b);  // worst first, drawn first
    const rank = new Array(order.length);
    let strictlyBetter = 0;
    for (let k = order.length - 1; k >= 0; --k) {
      const i = order[k];
      if (k < order.length - 1 && gen.f[i] !== gen.f[order[k + 1]]) {
        strictlyBetter = order.length - 1 - k;
      }
      rank[i] = strictlyBetter;
    }
    return { order: order, rank: rank };
  }

  // `filled(i)`: whether slot i is shown (inside a generation, the slots made so far).
  TraceView.prototype.drawPoints = function (plot, gen, ranks, radius, visibleOnly, view) {
    // Only what changed is written: most points keep their place from step to step.
    const count = this.popSize;
    if (!plot.shown) plot.shown = plot.pool.map(() => ({ slot: "", cx: "", cy: "", fill: "",
                                                         hidden: false, r: "" }));
    const drawn = [];  // [slot, cx, cy] of the points shown, best last
    for (let k = 0; k < count; ++k) {
      const i = ranks.order[k];
      const node = plot.pool[k];
      const was = plot.shown[k];
      const x = gen.x[i];
      const hidden = (visibleOnly && (x < plot.x0 || x > plot.x1)) || !view.filled(i);
      if (hidden !== was.hidden) {
        node.style.display = hidden ? "none" : "";
        was.hidden = hidden;
      }
      const slot = String(i);
      if (slot !== was.slot) { node.dataset.slot = slot; was.slot = slot; }
      if (hidden) { node.dataset.count = "0"; continue; }
      const cx = plot.px(x).toFixed(2);
      const cy = plot.py(gen.f[i]).toFixed(2);
      const fill = colourOfRank(ranks.rank[i], count);
      const r = String(radius);
      if (cx !== was.cx) { node.setAttribute("cx", cx); was.cx = cx; }
      if (cy !== was.cy) { node.setAttribute("cy", cy); was.cy = cy; }
      if (fill !== was.fill) { node.setAttribute("fill", fill); was.fill = fill; }
      if (r !== was.r) { node.setAttribute("r", r); was.r = r; }
      drawn.push([k, Number(cx), Number(cy)]);
    }
    this.drawCounts(plot, drawn, radius);
    if (plot.strip) this.drawStrip(plot, gen, view);
    this.drawGhosts(plot, view);

    const place = (node, i, attributes) => {
      if (i === null || i < 0 || !view.filled(i)) {
        node.style.display = "none";
        return;
      }
      node.style.display = "";
      attributes(plot.px(gen.x[i]), plot.py(gen.f[i]));
    };
    place(plot.elite, gen.el >= 0 ? 0 : -1, (x, y) =>
      plot.elite.setAttribute("d", diamond(x.toFixed(2) * 1, y.toFixed(2) * 1, radius + 5)));
    place(plot.best, gen.b, (x, y) => { plot.best.setAttribute("cx", x.toFixed(2));
                                        plot.best.setAttribute("cy", y.toFixed(2)); });
    place(plot.chosen, view.slot, (x, y) => { plot.chosen.setAttribute("cx", x.toFixed(2));
                                              plot.chosen.setAttribute("cy", y.toFixed(2)); });
    this.drawLineage(plot, gen, view);
    const ox = plot.px(data.optimum.x);
    const oy = plot.py(data.optimum.fitness);
    plot.optimumLine.setAttribute("x1", ox); plot.optimumLine.setAttribute("x2", ox);
    plot.optimumLine.setAttribute("y1", plot.top + plot.height);
    plot.optimumLine.setAttribute("y2", oy);
    plot.star.setAttribute("d", star(ox, oy - 14, 7));
    plot.optimumText.setAttribute("x", ox + 11);
    plot.optimumText.setAttribute("y", oy - 10);
    plot.optimumText.textContent = "optimum x = " + fixed(data.optimum.x, 4);
    const outside = ox < plot.left || ox > plot.left + plot.width;
    plot.optimumText.style.display = outside ? "none" : "";
  };

  // Points whose centres lie within one radius of a fitter point's centre are counted on it:
  // the fitter point carries data-count, the number of individuals drawn there; the points
  // counted on another carry 0, so that the counts add up to the points shown.
  TraceView.prototype.drawCounts = function (plot, drawn, radius) {
    plot.counts.textContent = "";
    const cells = new Map();
    const groups = [];
    for (let d = drawn.length - 1; d >= 0; --d) {
      const [k, cx, cy] = drawn[d];
      const gx = Math.floor(cx / radius);
      const gy = Math.floor(cy / radius);
      let home = null;
      for (let a = gx - 1; a <= gx + 1 && !home; ++a) {
        for (let b = gy - 1; b <= gy + 1 && !home; ++b) {
          for (const group of cells.get(a + ":" + b) || []) {
            if (Math.hypot(group.cx - cx, group.cy - cy) <= radius) { home = group; break; }
          }
        }
      }
      if (home) {
        home.count += 1;
        plot.pool[k].dataset.count = "0";
        continue;
      }
      const group = { k, cx, cy, count: 1 };
      groups.push(group);
      const cell = gx + ":" + gy;
      if (!cells.has(cell)) cells.set(cell, []);
      cells.get(cell).push(group);
    }
    // In a large population only the larger heaps are labelled, so that labels stay apart.
    const labelled = Math.max(2, Math.ceil(this.popSize / 100));
    for (const group of groups) {
      plot.pool[group.k].dataset.count = String(group.count);
      if (group.count < labelled) continue;
      // Left of the point near the plot's right edge, so that the label is not cut off.
      const left = group.cx + radius + 32 > plot.left + plot.width;
      element("text", { class: "count", "text-anchor": left ? "end" : "start",
                        x: (left ? group.cx - radius - 2 : group.cx + radius + 2).toFixed(1),
                        y: (group.cy - radius - 1).toFixed(1) }, plot.counts,
              "\u00D7" + group.count);
    }
  };

  // Bars under the axis: individuals per half unit of x (100 stretches over [0, 50]).
  const STRIP_BINS = 100;
  TraceView.prototype.drawStrip = function (plot, gen, view) {
    const bins = new Array(STRIP_BINS).fill(0);
    for (let i = 0; i < gen.x.length; ++i) {
      if (!view.filled(i)) continue;
      const bin = Math.min(STRIP_BINS - 1, Math.floor((gen.x[i] - LB) / (UB - LB) * STRIP_BINS));
      bins[bin] += 1;
    }
    const highest = Math.max(1, ...bins);
    const base = plot.top + plot.height + 22;
    const tall = 17;
    plot.strip.textContent = "";
    element("line", { class: "axis", x1: plot.left, x2: plot.left + plot.width, y1: base,
                      y2: base }, plot.strip);
    for (let b = 0; b < STRIP_BINS; ++b) {
      if (!bins[b]) continue;
      const x0 = plot.px(LB + (UB - LB) * b / STRIP_BINS);
      const x1 = plot.px(LB + (UB - LB) * (b + 1) / STRIP_BINS);
      const h = Math.max(1.5, bins[b] / highest * tall);
      element("rect", { class: "bin", x: x0.toFixed(2), y: (base - h).toFixed(2),
                        width: Math.max(1, x1 - x0 - 0.6).toFixed(2), height: h.toFixed(2),
                        "data-bin": b, "data-count": bins[b] }, plot.strip);
      if (bins[b] >= highest / 4 && bins[b] > 1) {
        element("text", { class: "bin-count", x: ((x0 + x1) / 2).toFixed(1),
                          y: (base - h - 1.5).toFixed(1), "text-anchor": "middle" }, plot.strip,
                String(bins[b]));
      }
    }
    element("text", { x: plot.left - 5, y: base, "text-anchor": "end", class: "small" },
            plot.strip, "n");
  };

  // Inside a generation, the population being bred from is shown in grey under the new one.
  TraceView.prototype.drawGhosts = function (plot, view) {
    const previous = view.inside ? view.previous : null;
    const n = previous ? previous.v.length : 0;
    while (plot.ghostPool.length < n) {
      plot.ghostPool.push(element("circle", { class: "ghost", r: 3 }, plot.ghosts));
    }
    for (let i = 0; i < plot.ghostPool.length; ++i) {
      const node = plot.ghostPool[i];
      if (i >= n) { node.style.display = "none"; continue; }
      node.style.display = "";
      node.setAttribute("cx", plot.px(previous.x[i]).toFixed(2));
      node.setAttribute("cy", plot.py(previous.f[i]).toFixed(2));
    }
  };

  // The picked individual's parents, ringed where they stood in the generation before, with
  // a line from each to the child once it is made.
  TraceView.prototype.drawLineage = function (plot, gen, view) {
    const group = plot.lineage;
    group.textContent = "";
    const found = view.pairFound;
    if (!found || !view.previous) return;
    const previous = view.previous;
    const childShown = view.filled(view.slot);
    const cx = plot.px(gen.x[view.slot]);
    const cy = plot.py(gen.f[view.slot]);
    found.pair.pa.forEach((parent, k) => {
      const px = plot.px(previous.x[parent]);
      const py = plot.py(previous.f[parent]);
      if (childShown) {
        element("line", { class: "descent p" + (k + 1), x1: px.toFixed(2), y1: py.toFixed(2),
                          x2: cx.toFixed(2), y2: cy.toFixed(2) }, group);
      }
      element("circle", { class: "parent p" + (k + 1), cx: px.toFixed(2), cy: py.toFixed(2),
                          r: 7, "data-parent": k + 1, "data-slot": parent }, group);
      element("text", { class: "parent-label", x: (px + 9).toFixed(1),
                        y: (py + (k ? 14 : -7)).toFixed(1) }, group, "P" + (k + 1));
    });
  };

  // The key to the point plots, as a line of its own under the landscape.
  function legend(parent) {
    const box = html("div", { class: "legend" }, parent);
    const symbol = (label, draw) => {
      const item = html("span", { class: "item" }, box);
      const svg = element("svg", { width: 18, height: 18, viewBox: "0 0 18 18",
                                   "aria-hidden": "true" }, item);
      draw(svg);
      item.appendChild(document.createTextNode(label));
    };
    const ranks = html("span", { class: "item" }, box);
    const bar = element("svg", { width: 100, height: 14, viewBox: "0 0 100 14",
                                 "aria-hidden": "true" }, ranks);
    for (let i = 0; i < 10; ++i) {
      element("rect", { x: i * 10, y: 1, width: 10, height: 12, fill: rankColour(i, 10),
                        stroke: "#111", "stroke-width": 0.5 }, bar);
    }
    ranks.appendChild(document.createTextNode("rank, best to worst"));
    symbol("elite", (svg) => element("path", { class: "elite", d: diamond(9, 9, 7) }, svg));
    symbol("best", (svg) => element("circle", { class: "best", cx: 9, cy: 9, r: 6.5 }, svg));
    symbol("picked", (svg) => element("circle", { class: "chosen", cx: 9, cy: 9, r: 6.5 }, svg));
    symbol("parents", (svg) => element("circle", { class: "parent p1", cx: 9, cy: 9, r: 6 },
                                       svg));
    symbol("optimum", (svg) => element("path", { class: "star", d: star(9, 9, 7.5) }, svg));
  }

  TraceView.prototype.buildProgress = function () {
    const plot = this.progress;
    const gens = this.trace.gens;
    let low = Infinity;
    let high = -Infinity;
    for (const gen of gens) {
      low = Math.min(low, Number(gen.fa), Number(gen.fb));
      high = Math.max(high, Number(gen.fb));
    }
    const pad = Math.max((high - low) * 0.06, 0.05);
    plot.x0 = this.first;
    plot.x1 = Math.max(this.last, this.first + 1);
    plot.y0 = low - pad;
    plot.y1 = high + pad;
    plot.publish();
    drawAxes(plot, element("g", {}, plot.svg), "generation", "fitness");
    plot.fbest = element("polyline", { class: "fbest" }, plot.svg);
    plot.favg = element("polyline", { class: "favg" }, plot.svg);
    plot.now = element("line", { class: "now" }, plot.svg);
    const key = element("g", {}, plot.svg);
    const kx = plot.left + plot.width - 150;
    const ky = plot.top + plot.height - 40;
    element("rect", { x: kx, y: ky, width: 140, height: 34, fill: "#fff", stroke: "#999" }, key);
    element("line", { class: "fbest", x1: kx + 8, x2: kx + 38, y1: ky + 11, y2: ky + 11 }, key);
    element("text", { x: kx + 44, y: ky + 15 }, key, "fbest");
    element("line", { class: "favg", x1: kx + 8, x2: kx + 38, y1: ky + 25, y2: ky + 25 }, key);
    element("text", { x: kx + 44, y: ky + 29 }, key, "favg");
    plot.xs = gens.map((gen) => plot.px(gen.g).toFixed(1));
    plot.fbs = gens.map((gen) => plot.py(Number(gen.fb)).toFixed(1));
    plot.fas = gens.map((gen) => plot.py(Number(gen.fa)).toFixed(1));
  };

  TraceView.prototype.drawProgress = function (index) {
    const plot = this.progress;
    let best = "";
    let average = "";
    for (let i = 0; i <= index; ++i) {
      best += plot.xs[i] + "," + plot.fbs[i] + " ";
      average += plot.xs[i] + "," + plot.fas[i] + " ";
    }
    plot.fbest.setAttribute("points", best);
    plot.favg.setAttribute("points", average);
    placeNow(plot, plot.xs[index]);
  };

  function placeNow(plot, x) {
    plot.now.setAttribute("x1", x); plot.now.setAttribute("x2", x);
    plot.now.setAttribute("y1", plot.top); plot.now.setAttribute("y2", plot.top + plot.height);
  }

  // Gene frequency (a heat map, gene 23 on top as in the chromosome) and diversity over the
  // whole trace; at most MAX_COLUMNS generations are drawn, evenly spaced.
  const MAX_COLUMNS = 400;
  TraceView.prototype.buildGenePanels = function (parent) {
    const id = this.id;
    const gens = this.trace.gens;
    const every = Math.max(1, Math.ceil(gens.length / MAX_COLUMNS));
    const columns = [];
    for (let i = 0; i < gens.length; i += every) columns.push(i);
    if (columns[columns.length - 1] !== gens.length - 1) columns.push(gens.length - 1);
    const n = this.popSize;
    this.ones = gens.map((gen) => geneCounts(gen));
    this.diversity = this.ones.map((ones) => meanHamming(ones, n));

    const heatFigure = html("figure", {}, parent);
    const heat = makePlot(element("svg", { id: id + "-genes-map", role: "img",
        "aria-label": "Share of 1s at each gene over the generations" }, heatFigure),
        640, 300, { left: 52, right: 14, top: 10, bottom: 44 });
    heat.x0 = this.first - 0.5;
    heat.x1 = Math.max(this.last, this.first + 1) + 0.5;
    heat.y0 = -0.5; heat.y1 = GENES - 0.5;
    heat.publish();
    const cellsGroup = element("g", { class: "heat", "shape-rendering": "crispEdges" }, heat.svg);
    const rowHeight = heat.height / GENES;
    for (let c = 0; c < columns.length; ++c) {
      const i = columns[c];
      const g = gens[i].g;
      const left = c === 0 ? heat.left : heat.px((gens[columns[c - 1]].g + g) / 2);
      const right = c === columns.length - 1 ? heat.left + heat.width
                                             : heat.px((g + gens[columns[c + 1]].g) / 2);
      for (let j = 0; j < GENES; ++j) {
        const share = this.ones[i][j] / n;
        const level = Math.round(255 - share * (255 - 0x22));
        const hex = level.toString(16).padStart(2, "0");
        element("rect", { x: left.toFixed(2), y: heat.py(j + 0.5).toFixed(2),
                          width: Math.max(0.5, right - left + 0.3).toFixed(2),
                          height: (rowHeight + 0.3).toFixed(2), fill: "#" + hex + hex + hex,
                          "data-g": g, "data-gene": j, "data-ones": this.ones[i][j] },
                cellsGroup);
      }
    }
    const axes = element("g", {}, heat.svg);
    const xt = ticks(heat.x0, heat.x1, 8);
    for (const t of xt.values) {
      element("text", { x: heat.px(t), y: heat.top + heat.height + 14, "text-anchor": "middle" },
              axes, tickText(t, xt.step));
    }
    for (const j of [0, 6, 12, 18, 23]) {
      element("text", { x: heat.left - 5, y: heat.py(j) + 4, "text-anchor": "end" }, axes,
              String(j));
    }
    element("rect", { x: heat.left, y: heat.top, width: heat.width, height: heat.height,
                      fill: "none", class: "axis" }, axes);
    element("text", { x: heat.left + heat.width / 2, y: heat.top + heat.height + 29,
                      "text-anchor": "middle" }, axes, "generation");
    element("text", { x: 12, y: heat.top + heat.height / 2, "text-anchor": "middle",
                      transform: "rotate(-90 12 " + (heat.top + heat.height / 2) + ")" },
            axes, "gene");
    heat.now = element("line", { class: "now heat-now" }, heat.svg);
    this.heat = heat;
    html("figcaption", {}, heatFigure,
         "Gene frequency: for each gene (23 on top, as in the chromosome) and generation, the " +
         "share of the population with a 1 there, white none, black all. A row that turns " +
         "all white or all black has converged: no selection can bring the other value back, " +
         "only mutation.");

    const diversityFigure = html("figure", {}, parent);
    const div = makePlot(element("svg", { id: id + "-diversity", role: "img",
        "aria-label": "Mean Hamming distance between two individuals over the generations" },
        diversityFigure), 640, 240, { left: 52, right: 14, top: 12, bottom: 36 });
    div.x0 = this.first;
    div.x1 = Math.max(this.last, this.first + 1);
    div.y0 = 0;
    div.y1 = Math.max(12.5, ...this.diversity) * 1.04;
    div.publish();
    drawAxes(div, element("g", {}, div.svg), "generation", "mean Hamming distance");
    let points = "";
    gens.forEach((gen, i) => {
      points += div.px(gen.g).toFixed(1) + "," + div.py(this.diversity[i]).toFixed(1) + " ";
    });
    element("polyline", { class: "fbest", points: points }, div.svg);
    div.now = element("line", { class: "now" }, div.svg);
    this.diversityPlot = div;
    this.diversityCaption = html("figcaption", { id: id + "-diversity-caption" },
                                 diversityFigure);
  };

  TraceView.prototype.drawGenePanels = function (index, g) {
    placeNow(this.heat, this.heat.px(g));
    placeNow(this.diversityPlot, this.diversityPlot.px(g));
    const value = this.diversity[index];
    this.diversityPlot.svg.dataset.shown = String(value);
    this.diversityCaption.textContent = "Diversity: the mean Hamming distance between two " +
        "individuals (genes in which they differ, over all pairs); a random population has " +
        "about 12 of 24. Generation " + g + ": " + fixed(value, 3) + ".";
  };

  // How often each individual of the generation before was chosen as a parent, by its rank
  // there, with what tournaments of this size give on average.
  TraceView.prototype.drawSelection = function (gen, previous, g) {
    const plot = this.selection;
    const svg = plot.svg;
    svg.textContent = "";
    if (!previous) {
      this.selectionCaption.textContent = gen.el < 0
          ? "Selection: generation 0 was drawn at random, nobody was chosen yet."
          : "Selection: the generation before is not in this trace.";
      return;
    }
    const n = previous.v.length;
    const chosen = new Array(n).fill(0);
    for (const pair of gen.p) for (const parent of pair.pa) chosen[parent] += 1;
    const order = previous.f.map((_, i) => i);
    order.sort((a, b) => previous.f[b] - previous.f[a] || a - b);  // best first
    const s = Math.max(1, this.trace.parameters.Tournament);
    const total = 2 * gen.p.length;
    // Expected choices: a tournament of s draws with replacement is won by a member of a
    // group of equally fit individuals at ranks a..a+m-1 (1 best) with probability
    // ((n-a+1)^s - (n-a-m+1)^s) / n^s, shared equally by its members.
    const expected = new Array(n).fill(0);
    for (let k = 0; k < n;) {
      let m = 1;
      while (k + m < n && previous.f[order[k + m]] === previous.f[order[k]]) ++m;
      const share = (Math.pow((n - k) / n, s) - Math.pow((n - k - m) / n, s)) / m;
      for (let q = k; q < k + m; ++q) expected[q] = share * total;
      k += m;
    }
    plot.x0 = 0.5; plot.x1 = n + 0.5;
    plot.y0 = 0; plot.y1 = Math.max(2, ...chosen, ...expected) * 1.12;
    plot.publish();
    drawAxes(plot, element("g", {}, svg), "rank in generation " + (g - 1) + " (1 best)",
             "times chosen");
    const bars = element("g", { class: "bars" }, svg);
    const width = plot.width / n;
    order.forEach((i, k) => {
      if (!chosen[i]) return;
      element("rect", { class: "bar", x: (plot.px(k + 1) - width / 2 + 0.3).toFixed(2),
                        y: plot.py(chosen[i]).toFixed(2),
                        width: Math.max(0.6, width - 0.6).toFixed(2),
                        height: (plot.py(0) - plot.py(chosen[i])).toFixed(2),
                        "data-slot": i, "data-chosen": chosen[i] }, bars);
    });
    let line = "";
    expected.forEach((e, k) => {
      line += plot.px(k + 0.5).toFixed(1) + "," + plot.py(e).toFixed(1) + " " +
              plot.px(k + 1.5).toFixed(1) + "," + plot.py(e).toFixed(1) + " ";
    });
    element("polyline", { class: "favg", points: line }, svg);
    const top = order[0];
    this.selectionCaption.textContent = "Selection pressure in the step to generation " + g +
        ": bars count how often each individual of generation " + (g - 1) + " became a " +
        "parent (" + total + " choices, one per offspring made), sorted by rank; the dashed " +
        "line is the average for tournaments of " + s + ". The best (#" + top + ") was chosen " +
        chosen[top] + " times, against " + fixed(expected[0], 2) + " on average; " +
        chosen.filter((c) => c === 0).length + " individuals were never chosen.";
  };

  // Which pair made each slot (-1 for the elite), once per generation.
  function slotPairs(gen) {
    if (!gen.sp) {
      gen.sp = new Array(gen.v.length).fill(-1);
      gen.p.forEach((pair, k) => { for (const s of pair.s) gen.sp[s] = k; });
    }
    return gen.sp;
  }

  TraceView.prototype.render = function (g, sub) {
    const shownG = Math.max(this.first, Math.min(this.last, g));
    const gen = this.generation(shownG);
    const index = shownG - this.first;
    const previous = this.generation(shownG - 1);
    const ranks = ranking(gen);
    this.shownBest = gen.b;
    const steps = subStepCount(gen);
    const inside = sub !== null && steps > 0 && g === shownG;
    const step = inside ? Math.min(sub, steps - 1) : null;
    const at = inside ? subStepAt(step) : null;
    const owner = slotPairs(gen);
    let slot = this.slot === null ? gen.b : this.slot;
    if (inside) {
      const pair = at.pair >= 0 ? gen.p[at.pair] : null;
      slot = !pair ? 0 : pair.s.indexOf(slot) >= 0 ? slot : pair.s[0];
    }
    const view = {
      inside: inside, previous: previous, slot: slot, at: at, step: step, steps: steps,
      pairFound: gen.el >= 0 && slot !== 0 ? this.pairOf(gen, slot) : null,
      filled: !inside ? () => true
                      : (i) => i === 0 || owner[i] < at.pair ||
                               (owner[i] === at.pair && at.stage === STAGES.length - 1),
    };

    let note = "";
    if (g !== shownG) {
      note = g < shownG ? " (this trace starts at generation " + this.first + ")"
                        : " (this run ends at generation " + this.last + ")";
    }
    this.status.textContent = "";
    const parts = [["Generation ", shownG + " of " + this.trace.generations],
                   [" \u00B7 evaluations ", String(gen.e)],
                   [" \u00B7 fbest ", gen.fb], [" \u00B7 favg ", gen.fa]];
    for (const [label, value] of parts) {
      this.status.appendChild(document.createTextNode(label));
      html("b", { class: "value" }, this.status, value);
    }
    html("span", { class: "note evaluations-note" }, this.status,
         " (offspring, as sga counts; " + (gen.e + this.popSize) + " with generation 0)");
    if (note) html("span", { class: "note" }, this.status, note);
    this.status.dataset.generation = shownG;
    this.status.dataset.fbest = gen.fb;
    this.status.dataset.favg = gen.fa;
    this.renderSteps(gen, shownG, previous, view);

    // Whole interval.
    const land = this.landscape;
    if (land.key === null) {
      const margin = (UB - LB) * 0.012;
      land.x0 = LB - margin; land.x1 = UB + margin; land.y0 = -2; land.y1 = 12.5;
      land.publish();
      drawAxes(land, land.axes, "x", "f(x)");
      land.curve.setAttribute("d", curvePath(land, 1000, LB, UB));
      land.key = "whole";
    }
    this.drawPoints(land, gen, ranks, 4, false, view);

    // Around the best.
    const zoom = this.zoomPlot;
    // A window of 2 half-widths around the best, moved inside the interval (with a margin
    // so that points at its ends show whole).
    const centre = gen.x[gen.b];
    const half = Math.min(this.zoom, (UB - LB) / 2);
    const margin = half * 0.04;
    let x0 = Math.max(LB - margin, centre - half);
    let x1 = Math.min(UB + margin, centre + half);
    if (x1 - x0 < 2 * half) {
      if (x0 <= LB) x1 = x0 + 2 * half; else x0 = x1 - 2 * half;
    }
    const key = x0 + ":" + x1;
    if (zoom.key !== key) {
      let low = Infinity;
      let high = -Infinity;
      for (let i = 0; i <= 200; ++i) {
        const f = objective(Math.max(LB, Math.min(UB, x0 + (x1 - x0) * i / 200)));
        low = Math.min(low, f);
        high = Math.max(high, f);
      }
      const pad = Math.max((high - low) * 0.1, 1e-9);
      zoom.x0 = x0; zoom.x1 = x1; zoom.y0 = low - pad; zoom.y1 = high + pad * 2.5;
      zoom.publish();
      drawAxes(zoom, zoom.axes, "x", "f(x)");
      zoom.curve.setAttribute("d", curvePath(zoom, 400, Math.max(LB, x0), Math.min(UB, x1)));
      zoom.key = key;
    }
    this.drawPoints(zoom, gen, ranks, 5, true, view);
    let inZoom = 0;
    for (const x of gen.x) if (x >= zoom.x0 && x <= zoom.x1) ++inZoom;
    this.zoomCaption.textContent = "Around the best: x from " +
        tickText(Math.max(LB, zoom.x0), half / 100) + " to " +
        tickText(Math.min(UB, zoom.x1), half / 100) + ", " + inZoom + " of " + this.popSize +
        " individuals inside.";

    this.drawProgress(index);
    this.drawGenePanels(index, shownG);
    this.drawSelection(gen, previous, shownG);
    this.renderIndividual(gen, shownG, view);
    this.renderTournaments(gen, shownG, view);
  };

  // What the step inside the generation did, and what comes next.
  TraceView.prototype.stepText = function (gen, g, previous, at) {
    const p = this.trace.parameters;
    if (at.pair < 0) {
      return "Elitism: the best of generation " + (g - 1) + ", #" + gen.el +
             (previous ? " (fitness " + fixed(previous.f[gen.el], 10) + ")" : "") +
             ", is copied unchanged into slot 0.";
    }
    const pair = gen.p[at.pair];
    const name = "Pair " + (at.pair + 1) + " of " + gen.p.length + ", ";
    const fitness = (i) => (previous ? " (fitness " + fixed(previous.f[i], 10) + ")" : "");
    const stage = STAGES[at.stage];
    if (stage === "selection") {
      const reruns = pair.t.length - 2;
      return name + "selection: tournaments of " + Math.max(1, p.Tournament) +
             " chose parent 1 #" + pair.pa[0] + fitness(pair.pa[0]) + " and parent 2 #" +
             pair.pa[1] + fitness(pair.pa[1]) +
             (reruns ? ", after " + reruns + " rerun" + (reruns > 1 ? "s" : "") +
                       " that chose parent 1 again" : "") + ".";
    }
    if (stage === "crossover") {
      const below = pair.k !== "n";
      const head = name + "crossover decision: the draw gave " + pair.d + ", " +
                   (below ? "below" : "not below") + " Pcross " + p.Pcross + ", so ";
      if (pair.k === "n") return head + "the offspring start as copies of the two parents.";
      if (pair.k === "u") {
        return head + "uniform crossover: each gene of each offspring comes from the parent " +
               "a coin names.";
      }
      return head + "two-point crossover: cut points " + pair.c.join(", ") + "; genes " +
             pair.sg[0] + " to " + (pair.sg[1] - 1) + " are exchanged.";
    }
    if (stage === "mutation") {
      const list = (bits) => {
        const genes = geneList(bits);
        return genes.length ? "gene" + (genes.length > 1 ? "s " : " ") + genes.join(", ")
                            : "no gene";
      };
      return name + "mutation: each gene flips with probability Pmut " + p.Pmut + " %; " +
             "offspring 1 flipped " + list(pair.mu[0]) + ", offspring 2 flipped " +
             list(pair.mu[1]) + ".";
    }
    const score = (k) => {
      const s = pair.s[k];
      return "offspring " + (k + 1) + " x = " + fixed(gen.x[s], 6) + ", fitness " +
             fixed(gen.f[s], 10) + " into slot " + s;
    };
    const evaluations = gen.e - 2 * (gen.p.length - at.pair - 1);
    return name + "scoring: " + score(0) + "; " +
           (pair.s.length > 1 ? score(1)
                              : "offspring 2 is scored but dropped, no slot is left") +
           ". Evaluations so far: " + evaluations + ".";
  };

  TraceView.prototype.stepTitle = function (gen, at) {
    if (at.pair < 0) return "elitism (the best into slot 0)";
    return "pair " + (at.pair + 1) + ", " + (at.stage === 1 ? "crossover decision and crossover"
                                                            : STAGES[at.stage]);
  };

  TraceView.prototype.renderSteps = function (gen, g, previous, view) {
    const box = this.steps;
    box.textContent = "";
    delete box.dataset.stage;
    delete box.dataset.pair;
    box.dataset.step = view.inside ? String(view.step) : "";
    if (!view.inside) {
      const next = g < this.last ? "elitism into slot 0 of generation " + (g + 1)
                                 : "nothing: the run ends here";
      html("p", { class: "step-now" }, box, gen.el < 0
          ? "Generation 0: the initial population, drawn at random and scored."
          : "Generation " + g + " complete: every slot filled, statistics computed.");
      html("p", { class: "step-next" }, box, "Next step (\u201C.\u201D): " + next + ".");
      return;
    }
    const at = view.at;
    box.dataset.stage = at.pair < 0 ? "elitism" : STAGES[at.stage];
    box.dataset.pair = String(at.pair);
    html("p", { class: "step-now" }, box, "Step " + (view.step + 1) + " of " + view.steps +
         " from generation " + (g - 1) + " to " + g + ". " +
         this.stepText(gen, g, previous, at));
    const following = view.step + 1 < view.steps
        ? this.stepTitle(gen, subStepAt(view.step + 1))
        : "generation " + g + " complete: the populations trade places, then statistics, " +
          "fbest and favg";
    html("p", { class: "step-next" }, box, "Next step: " + following + ".");
  };

  function geneRow(rows, label, value, extra) {
    html("div", { class: "label" }, rows, label);
    const cells = html("div", { class: "cells " + (extra.rowClass || ""),
                                "aria-label": label + ": " + chromosomeText(value) }, rows);
    for (let j = GENES - 1; j >= 0; --j) {
      const bit = geneOf(value, j);
      const cell = html("div", { class: "gene " + (bit ? "one" : "zero"), "data-gene": j,
                                 "aria-hidden": "true" }, cells, String(bit));
      if (extra.mutated && geneOf(extra.mutated, j)) cell.classList.add("mutated");
      if (extra.cut && j === extra.cut[1] - 1) cell.classList.add("cut-left");
      if (extra.cut && j === extra.cut[0]) cell.classList.add("cut-right");
    }
    return cells;
  }

  function markRow(rows, label, marks, classes) {
    html("div", { class: "label" }, rows, label);
    const cells = html("div", { class: "cells numbers", "aria-hidden": "true" }, rows);
    for (let j = GENES - 1; j >= 0; --j) {
      html("div", { class: "mark " + (classes ? classes(j) : "") }, cells, marks(j));
    }
  }

  function chromosomeText(value) {
    let text = "";
    for (let j = GENES - 1; j >= 0; --j) text += geneOf(value, j);
    return text;
  }

  TraceView.prototype.pairOf = function (gen, slot) {
    for (let i = 0; i < gen.p.length; ++i) {
      const at = gen.p[i].s.indexOf(slot);
      if (at >= 0) return { pair: gen.p[i], number: i, offspring: at };
    }
    return null;
  };

  TraceView.prototype.renderIndividual = function (gen, g, view) {
    const slot = view.slot;
    if (document.activeElement !== this.slotInput) this.slotInput.value = slot;
    const value = gen.v[slot];
    const found = view.pairFound;
    // Inside a generation, the picked pair's offspring is shown as far as it is made.
    const stage = view.inside && found && found.number === view.at.pair ? view.at.stage
                                                                         : STAGES.length - 1;
    const scored = stage === STAGES.length - 1;
    const role = [];
    if (slot === gen.b && scored) role.push("the best");
    if (gen.el >= 0 && slot === 0) role.push("the elite");
    this.about.textContent = "Slot " + slot + " of generation " + g +
        (role.length ? " (" + role.join(", ") + ")" : "") +
        (scored ? ": x = " + fixed(gen.x[slot], 6) + ", fitness = " + fixed(gen.f[slot], 10) +
                  ", binary value " + value + "."
                : ": being made, not scored yet.");
    this.about.dataset.slot = slot;
    this.about.dataset.stage = STAGES[stage];

    const rows = this.rows;
    rows.textContent = "";
    this.made.textContent = "";
    markRow(rows, "gene", (j) => String(j));
    const previous = view.previous;
    const say = (text) => html("p", {}, this.made, text);

    if (gen.el < 0) {
      geneRow(rows, "chromosome", value, { rowClass: "offspring" });
      say("Generation 0 is the initial population: every gene drawn at random, then the twelve " +
          "top genes (23 to 12) all set to 0 or all to 1, so every individual starts near one " +
          "end of the interval.");
      return;
    }
    if (slot === 0) {
      geneRow(rows, "chromosome", value, { rowClass: "offspring" });
      say("The elite: a copy of individual " + gen.el + ", the best of generation " + (g - 1) +
          ", kept unchanged, with no tournament, crossover or mutation.");
      return;
    }
    const pair = found.pair;
    const mine = found.offspring;  // 0: offspring 1, 1: offspring 2
    const parents = pair.pa;
    const mutated = pair.mu[mine];
    const origin = (j) => {  // which parent gene j came from, before mutation
      if (pair.k === "u") return geneOf(pair.m[mine], j) ? 1 : 2;
      if (pair.k === "t") {
        const exchanged = j >= pair.sg[0] && j < pair.sg[1];
        return (mine === 0) !== exchanged ? 1 : 2;
      }
      return mine === 0 ? 1 : 2;
    };
    const cut = pair.k === "t" ? pair.sg : null;
    if (previous) {
      geneRow(rows, "parent 1 (#" + parents[0] + ")", previous.v[parents[0]],
              { rowClass: "parent1", cut: cut });
      geneRow(rows, "parent 2 (#" + parents[1] + ")", previous.v[parents[1]],
              { rowClass: "parent2", cut: cut });
    }
    const which = mine === 0 ? "offspring 1" : "offspring 2";
    say("Made as " + which + " of pair " + (found.number + 1) + " from parents #" + parents[0] +
        " and #" + parents[1] + " of generation " + (g - 1) +
        (previous ? "" : " (not in this trace)") + ".");
    if (stage === 0) {
      say("Next: the crossover decision.");
      return;
    }
    markRow(rows, "from parent", (j) => String(origin(j)),
            (j) => (origin(j) === 2 ? "p2" : ""));
    const pcross = this.trace.parameters.Pcross;
    if (pair.k === "n") {
      say("No crossover: the crossover draw gave " + pair.d + ", not below Pcross " + pcross +
          ", so it started as a copy of parent " + (mine + 1) + ".");
    } else if (pair.k === "u") {
      say("Uniform crossover (draw " + pair.d + " < Pcross " + pcross + "): each gene came " +
          "from the parent named in the row \u201Cfrom parent\u201D, by a coin per gene.");
    } else {
      say("Two-point crossover (draw " + pair.d + " < Pcross " + pcross + "): cut points drawn " +
          pair.c.join(", ") + (pair.c.length > 2 ? " (equal ones redrawn)" : "") + "; genes " +
          pair.sg[0] + " to " + (pair.sg[1] - 1) + " exchanged between the parents (between " +
          "the red bars).");
    }
    if (stage === 1) {
      geneRow(rows, "before mutation", (value ^ mutated) >>> 0,
              { rowClass: "unmutated", cut: cut });
      say("Next: mutation.");
      return;
    }
    geneRow(rows, "chromosome", value, { rowClass: "offspring", mutated: mutated, cut: cut });
    markRow(rows, "mutated", (j) => (geneOf(mutated, j) ? "\u25B2" : ""));
    const flips = geneList(mutated);
    say(flips.length ? "Mutation flipped gene" + (flips.length > 1 ? "s " : " ") +
                       flips.join(", ") + " (outlined, \u25B2)."
                     : "Mutation flipped no gene.");
    if (stage === 2) {
      say("Next: scoring.");
      return;
    }
    if (mine === 0 && pair.s.length === 1) {
      say("Its sibling, offspring 2, had no slot left and was dropped (it still counts as an " +
          "evaluation).");
    }
  };

  TraceView.prototype.renderTournaments = function (gen, g, view) {
    const list = this.tournamentList;
    list.textContent = "";
    if (gen.el < 0) {
      this.summary.textContent = "Generation 0 was drawn at random: no selection yet.";
      return;
    }
    let tournaments = 0;
    let redrawn = 0;
    let crossed = 0;
    let flips = 0;
    for (const pair of gen.p) {
      tournaments += pair.t.length;
      redrawn += pair.t.length - 2;
      if (pair.k !== "n") ++crossed;
      flips += geneList(pair.mu[0]).length + geneList(pair.mu[1]).length;
    }
    this.summary.textContent = "Step from generation " + (g - 1) + " to " + g + ": " +
        gen.p.length + " pairs, " + tournaments + " tournaments of size " +
        Math.max(1, this.trace.parameters.Tournament) + " (" + redrawn + " rerun because they " +
        "chose parent 1 again), " + crossed + (crossed === 1 ? " pair" : " pairs") +
        " recombined, " + flips + (flips === 1 ? " gene" : " genes") + " mutated.";
    const slot = view.slot;
    if (slot === 0) {
      html("p", {}, list, "The elite (slot 0) was copied, not selected. Pick another individual " +
           "to see the tournaments that chose its parents.");
      return;
    }
    const found = view.pairFound;
    const previous = view.previous;
    html("p", {}, list, "Pair " + (found.number + 1) + " (slot" +
         (found.pair.s.length > 1 ? "s " : " ") + found.pair.s.join(" and ") +
         "): its tournaments' entrants in draw order, fitness with the ten decimals of fbest.");
    const t = found.pair.t;
    for (let k = 0; k < t.length; ++k) {
      const entry = t[k];
      const parent = entry[0];
      const winner = entry[1];
      const again = parent === 2 && k < t.length - 1;
      const box = html("div", { class: "tournament" + (again ? " redrawn" : "") }, list);
      html("div", { class: "for" }, box, "Parent " + parent + (again ? " (parent 1 " +
           "again: rerun)" : "") + " \u2192 #" + winner + ":");
      const ol = html("ol", {}, box);
      for (let e = 2; e < entry.length; ++e) {
        const index = entry[e];
        const li = html("li", {}, ol, "#" + index + (previous ? " " +
                        fixed(previous.f[index], 10) : ""));
        if (index === winner) li.classList.add("won");
      }
    }
  };

  // ---- The page ------------------------------------------------------------------------

  const root = document.getElementById("traces");
  if (data.traces.length > 1) {
    root.classList.add("two");
    const title = "Two runs of sga side by side, generation by generation";
    document.getElementById("page-title").textContent = title;
    document.title = title;
  }
  const overlay = data.traces.length > 1 ? buildOverlay(root) : null;
  const views = data.traces.map((trace, i) => new TraceView(trace, i, root));
  const firstG = Math.min.apply(null, views.map((v) => v.first));
  const lastG = Math.max.apply(null, views.map((v) => v.last));
  let current = firstG;
  let sub = null;  // the step inside the generation shown; null: the whole generation
  let timer = null;

  // Both runs' fbest and favg on one plot, above the two columns.
  function buildOverlay(before) {
    const figure = html("figure", { class: "overlay" }, null);
    before.parentNode.insertBefore(figure, before);
    const svg = element("svg", { id: "overlay", role: "img",
                                 "aria-label": "fbest and favg of both runs" }, figure);
    const plot = makePlot(svg, 1200, 230, { left: 52, right: 14, top: 12, bottom: 36 });
    let low = Infinity;
    let high = -Infinity;
    let g0 = Infinity;
    let g1 = -Infinity;
    for (const trace of data.traces) {
      for (const gen of trace.gens) {
        low = Math.min(low, Number(gen.fa));
        high = Math.max(high, Number(gen.fb));
        g0 = Math.min(g0, gen.g);
        g1 = Math.max(g1, gen.g);
      }
    }
    const pad = Math.max((high - low) * 0.06, 0.05);
    plot.x0 = g0; plot.x1 = Math.max(g1, g0 + 1); plot.y0 = low - pad; plot.y1 = high + pad;
    plot.publish();
    drawAxes(plot, element("g", {}, svg), "generation", "fitness");
    data.traces.forEach((trace, r) => {
      for (const [field, kind] of [["fb", "fbest"], ["fa", "favg"]]) {
        let points = "";
        for (const gen of trace.gens) {
          points += plot.px(gen.g).toFixed(1) + "," + plot.py(Number(gen[field])).toFixed(1) +
                    " ";
        }
        element("polyline", { class: kind + " run" + (r + 1), points: points,
                              "data-run": r + 1, "data-kind": kind }, svg);
      }
    });
    plot.now = element("line", { class: "now" }, svg);
    const key = element("g", {}, svg);
    const kx = plot.left + plot.width - 250;
    const ky = plot.top + plot.height - 46;
    element("rect", { x: kx, y: ky, width: 240, height: 40, fill: "#fff", stroke: "#999" }, key);
    [0, 1].forEach((r) => {
      const y = ky + 13 + r * 15;
      element("line", { class: "fbest run" + (r + 1), x1: kx + 8, x2: kx + 34, y1: y, y2: y },
              key);
      element("line", { class: "favg run" + (r + 1), x1: kx + 40, x2: kx + 66, y1: y, y2: y },
              key);
      element("text", { x: kx + 72, y: y + 4 }, key, "run " + (r + 1) + ": fbest, favg");
    });
    html("figcaption", {}, figure, "Both runs: fbest (solid) and favg (dashed), run 1 in " +
         "blue, run 2 in red; the dotted line marks the generation shown.");
    return plot;
  }

  const slider = document.getElementById("slider");
  const shown = document.getElementById("shown");
  const playButton = document.getElementById("play");
  const speed = document.getElementById("speed");
  const controls = document.getElementById("controls");
  const moreButton = document.getElementById("more");
  const largeButton = document.getElementById("large");
  slider.min = firstG;
  slider.max = lastG;

  function render() {
    const t0 = performance.now();
    for (const view of views) view.render(current, sub);
    if (overlay) placeNow(overlay, overlay.px(current));
    slider.value = current;
    slider.setAttribute("aria-valuetext", "generation " + current);
    shown.textContent = "Generation " + current + " of " + lastG;
    const spent = performance.now() - t0;
    if (timings.firstDraw === null) {
      timings.firstDraw = performance.now();
      performance.mark("sga-view-first-draw");
    } else {
      timings.renders.push(spent);
    }
  }

  function show(g) {
    current = Math.max(firstG, Math.min(lastG, g));
    sub = null;
    render();
  }

  // Steps inside a generation: "." from a whole generation enters the step to the next one,
  // and from its last step shows the whole generation; "," goes back the same way.
  function stepsOf(g) {
    let most = 0;
    for (const view of views) {
      const gen = view.generation(g);
      if (gen && view.generation(g - 1)) most = Math.max(most, subStepCount(gen));
    }
    return most;
  }

  function subStep(direction) {
    if (direction > 0) {
      if (sub === null) {
        if (current >= lastG || !stepsOf(current + 1)) { show(current + 1); return; }
        current += 1;
        sub = 0;
      } else if (sub + 1 < stepsOf(current)) {
        sub += 1;
      } else {
        sub = null;
      }
    } else if (sub === null) {
      const count = stepsOf(current);
      if (!count) { show(current - 1); return; }
      sub = count - 1;
    } else if (sub > 0) {
      sub -= 1;
    } else {
      current = Math.max(firstG, current - 1);
      sub = null;
    }
    render();
  }

  function setPlaying(playing) {
    playButton.setAttribute("aria-pressed", playing ? "true" : "false");
    playButton.setAttribute("aria-label", playing ? "Pause" : "Play");
    playButton.textContent = playing ? "\u275A\u275A" : "\u25B6\uFE0E";
    html("span", { class: "word" }, playButton, playing ? " Pause" : " Play");
  }

  function pause() {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    setPlaying(false);
  }

  function tick() {
    if (current >= lastG) {
      pause();
      return;
    }
    show(current + 1);
    timer = setTimeout(tick, 1000 / Number(speed.value));
  }

  function togglePlay() {
    if (timer !== null) {
      pause();
      return;
    }
    if (current >= lastG) show(firstG);
    setPlaying(true);
    timer = setTimeout(tick, 1000 / Number(speed.value));
  }

  function toggleLarge() {
    const large = document.documentElement.classList.toggle("large");
    largeButton.setAttribute("aria-pressed", large ? "true" : "false");
  }

  document.getElementById("first").addEventListener("click", () => { pause(); show(firstG); });
  document.getElementById("last").addEventListener("click", () => { pause(); show(lastG); });
  document.getElementById("back").addEventListener("click", () => { pause(); show(current - 1); });
  document.getElementById("forward").addEventListener("click", () => {
    pause();
    show(current + 1);
  });
  document.getElementById("sub-back").addEventListener("click", () => { pause(); subStep(-1); });
  document.getElementById("sub-forward").addEventListener("click", () => {
    pause();
    subStep(1);
  });
  largeButton.addEventListener("click", toggleLarge);
  moreButton.addEventListener("click", () => {
    const open = controls.classList.toggle("open");
    moreButton.setAttribute("aria-expanded", open ? "true" : "false");
  });
  playButton.addEventListener("click", togglePlay);
  slider.addEventListener("input", () => { pause(); show(Number(slider.value)); });

  document.addEventListener("keydown", (event) => {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const target = event.target;
    const editing = target && (target.tagName === "INPUT" || target.tagName === "SELECT" ||
                               target.tagName === "TEXTAREA");
    const key = event.key;
    let done = true;
    if (editing) {
      done = false;
    } else if (key === " ") {
      togglePlay();
    } else if (key === "ArrowRight") {
      pause(); show(current + 1);
    } else if (key === "ArrowLeft") {
      pause(); show(current - 1);
    } else if (key === "." || key === ",") {
      pause(); subStep(key === "." ? 1 : -1);
    } else if (key === "Home") {
      pause(); show(firstG);
    } else if (key === "End") {
      pause(); show(lastG);
    } else if (key === "]" || key === "[") {
      for (const view of views) view.selectBy(key === "]" ? 1 : -1);
    } else if (key === "b" || key === "B") {
      for (const view of views) view.slot = null;
      render();
    } else if (key === "l" || key === "L") {
      toggleLarge();
    } else if (key === "+" || key === "=" || key === "-") {
      for (const view of views) view.zoomBy(key === "-" ? -1 : 1);
      render();
    } else {
      done = false;
    }
    if (done) event.preventDefault();
  });

  render();
})();
