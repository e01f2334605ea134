"""Tables: plain text that is also Markdown, and the same figures as JSON."""

import math


def cell(value, fmt):
    if value is None:
        return "—"
    if isinstance(value, str):
        return value
    if math.isnan(value):
        return "n/a"
    if math.isinf(value):
        return "exact" if value < 0 and fmt.endswith("null") else ("inf" if value > 0 else "-inf")
    return fmt.replace("null", "").format(value)


class Table:
    """One processor's table: a row per measure, a column per variant."""

    def __init__(self, title, columns, notes=()):
        self.title = title
        self.columns = list(columns)
        self.rows = []  # (label, [value per column], fmt)
        self.notes = list(notes)

    def add(self, label, values, fmt="{:.1f}"):
        """values: one per column (a number, None for no figure, or a short
        text). fmt "{:.1f}null" prints -inf as "exact" (a null dB)."""
        self.rows.append((label, list(values), fmt))

    def text(self):
        head = ["measure"] + self.columns
        body = [[label] + [cell(v, fmt) for v in values] for label, values, fmt in self.rows]
        widths = [max(len(r[i]) for r in [head] + body) for i in range(len(head))]

        def line(r):
            return "| " + " | ".join(c.ljust(w) if i == 0 else c.rjust(w) for i, (c, w) in enumerate(zip(r, widths))) + " |"

        out = [f"### {self.title}", "", line(head), "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
        out += [line(r) for r in body]
        if self.notes:
            out.append("")
            out += self.notes
        return "\n".join(out) + "\n"

    def json(self):
        return {"title": self.title, "columns": self.columns,
                "rows": [{"measure": label, "values": dict(zip(self.columns, map(plain, values)))}
                         for label, values, _ in self.rows],
                "notes": self.notes}


def legend(settings):
    """The columns' meaning for a module's named settings of ours."""
    return "Columns: " + ", ".join(f"ours {n} = `{s}`" if s else f"ours {n} = the host's defaults"
                                   for n, s in settings.items())


def plain(v):
    """A value JSON can hold (inf and nan become text)."""
    if isinstance(v, float) and not math.isfinite(v):
        return str(v)
    if isinstance(v, dict):
        return {k: plain(x) for k, x in v.items()}
    if isinstance(v, (list, tuple)):
        return [plain(x) for x in v]
    return v
