"""The examples of docs/PYTHON.md run as written."""
import doctest
import os

from support import TOP, unittest


class Documentation(unittest.TestCase):
    def test_python_md_examples(self):
        path = os.path.join(TOP, "docs", "PYTHON.md")
        result = doctest.testfile(path, module_relative=False, optionflags=doctest.ELLIPSIS, verbose=False)
        self.assertGreater(result.attempted, 20)
        self.assertEqual(result.failed, 0, "docs/PYTHON.md: examples failed (the output above says which)")


if __name__ == "__main__":
    unittest.main()
