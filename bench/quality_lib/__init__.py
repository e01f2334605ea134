"""bench/quality\x27s modules: material, damage, measures, runs, tables, and one module per processor."""
