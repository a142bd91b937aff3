"""Writes a typed stub (`.pyi`) beside every native module of the korvex package under PKG_DIR,
and the marker `py.typed`, from the built modules themselves.

nanobind's stub generator writes the stubs; it is taught what it cannot read on its own:
- the package's native callables that show an interpreter signature (their type is
  `korvex.method`) and the functions defined in the interpreter at load: their parameter and
  result types are those of their runtime signatures, which help() shows too (a constructor
  returns None);
- record fields and callback attributes, which exist only as a class's `__annotations__`, with
  the callback types of stub_types.py; a property takes the type of the constructor parameter
  of its name;
- records made data classes, which the stub decorates as such.
A public callable or field left without a type fails the generation, naming it.

Usage: python make_stubs.py PKG_DIR
"""
import contextlib
import importlib
import importlib.machinery
import io
import inspect
import os
import pkgutil
import sys
import types
from inspect import Parameter

from nanobind.stubgen import StubGen

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from stub_types import ATTRIBUTES, INSTANCE_ATTRIBUTES  # noqa: E402

# Every stub may use these in the types it declares.
HEADER = ("import inspect\nimport queue\nimport threading\n"
          "from typing import (AbstractSet, Any, Callable, ClassVar, Dict, FrozenSet, List,\n"
          "                    Optional, Set, Tuple, Union)\n")

SIGNED = ("<class 'korvex.method'>", "<class 'korvex.function'>")


def is_signed(tp):
    """Whether tp is a type of native callables that show a signature: `korvex.method` (bound
    when read from an instance) or `korvex.function` (never bound); one of each per module."""
    return isinstance(tp, type) and repr(tp) in SIGNED


# What a record made a data class holds for `dataclasses`; in the stub, its decorator says it.
DATACLASS_NAMES = ("__match_args__", "__dataclass_fields__", "__dataclass_params__", "__replace__")

# What the record builder gives a record class, beyond its constructor.
RECORD_METHODS = {
    "__repr__": "def __repr__(self) -> str: ...",
    "__eq__": "def __eq__(self, other: object) -> bool: ...",
    "__hash__": "__hash__: ClassVar[None]  # type: ignore[assignment]",
}


class KorvexStubGen(StubGen):
    missing = []  # qualified names left without a type, over all modules

    def qualified(self, name, parent):
        if isinstance(parent, type):
            return f"{parent.__module__}.{parent.__qualname__}.{name}"
        return f"{self.module.__name__}.{name}"

    def is_function(self, tp):
        return is_signed(tp) or super().is_function(tp)

    def own(self, fn):
        module = getattr(fn, "__module__", None)
        return isinstance(module, str) and module == self.module.__name__ and \
            (is_signed(type(fn)) or isinstance(fn, types.FunctionType))

    def is_own_callable(self, fn):
        return self.own(fn) or (isinstance(fn, staticmethod) and self.own(fn.__func__))

    def put_function(self, fn, name=None, parent=None):
        if isinstance(fn, staticmethod) and self.own(fn.__func__):
            fn = fn.__func__
        if not self.own(fn):
            return super().put_function(fn, name, parent)
        name = name or fn.__name__
        qual = self.qualified(name, parent)
        text = self.typed_signature(fn, qual, name)
        if isinstance(parent, type) and not text.startswith("(self"):
            self.write_ln("@staticmethod")
        doc = fn.__doc__ if self.include_docstrings else None
        if doc:
            self.write_ln(f"def {name}{text}:")
            self.depth += 1
            self.put_docstr(doc)
            self.depth -= 1
        else:
            self.write_ln(f"def {name}{text}: ...")
        self.write("\n")

    def typed_signature(self, fn, qual, name):
        sig = inspect.signature(fn)
        parts, star_done, slash_pending = [], False, False
        for i, p in enumerate(sig.parameters.values()):
            if p.kind == Parameter.POSITIONAL_ONLY:
                slash_pending = True
            elif slash_pending:
                parts.append("/")
                slash_pending = False
            if p.kind == Parameter.KEYWORD_ONLY and not star_done:
                parts.append("*")
            if p.kind in (Parameter.VAR_POSITIONAL, Parameter.KEYWORD_ONLY):
                star_done = True
            prefix = {Parameter.VAR_POSITIONAL: "*", Parameter.VAR_KEYWORD: "**"}.get(p.kind, "")
            text = prefix + p.name
            if not (i == 0 and p.name == "self"):
                ann = p.annotation
                if ann is Parameter.empty:
                    self.missing.append(f"{qual}({p.name})")
                    ann = "Any"
                text += f": {ann}"
            if p.default is not Parameter.empty:
                text += " = ..."
            parts.append(text)
        if slash_pending:
            parts.append("/")
        result = sig.return_annotation
        if result is inspect.Signature.empty and name == "__init__":
            result = "None"  # what the interpreter requires of a constructor
        if result is inspect.Signature.empty:
            self.missing.append(f"{qual} -> ?")
            result = "Any"
        return f"({', '.join(parts)}) -> {result}"

    def put_type(self, tp, name):
        if name and (name != tp.__name__ or tp.__module__ != self.module.__name__):
            return super().put_type(tp, name)  # an alias or an import from another module
        bases = [b for b in tp.__bases__ if b is not object]
        head = f"class {tp.__name__}"
        if bases:
            head += "(" + ", ".join(self.type_str(b) for b in bases) + ")"
        if "__dataclass_fields__" in tp.__dict__:
            self.write_ln("@dataclasses.dataclass")
        self.write_ln(head + ":")
        self.depth += 1
        start = len(self.output)
        if tp.__doc__ and self.include_docstrings:
            self.put_docstr(tp.__doc__)
            self.write("\n")
        annotations = dict(tp.__dict__.get("__annotations__", {}))
        annotations.update(self.instance_attributes(tp, annotations))
        for field, ann in annotations.items():
            qual = f"{tp.__module__}.{tp.__qualname__}.{field}"
            self.write_ln(f"{field}: {ATTRIBUTES.get(qual, ann)}")
        if annotations:
            self.write("\n")
        for key, value in list(tp.__dict__.items()):
            if key == "__signature__":  # what inspect.signature shows of a native class
                self.write_ln("__signature__: ClassVar[inspect.Signature]")
            elif key in RECORD_METHODS and not self.is_own_callable(value):
                self.write_ln(RECORD_METHODS[key])
            elif key in DATACLASS_NAMES:
                continue
            elif key not in annotations:
                self.put(value, key, tp)
        if len(self.output) == start:
            self.write_ln("pass\n")
        self.depth -= 1

    def instance_attributes(self, tp, declared):
        """{name: type} of the public attributes an instance holds beyond the class's own: read
        from an instance made without arguments (clients start nothing until start()); the
        settings record from a login reply with every key it reads."""
        instance = None
        if tp.__name__ == "UserSettings":
            instance = settings_instance(tp)
        else:
            try:
                params = list(inspect.signature(tp).parameters)
            except (TypeError, ValueError):
                params = None
            if params == [] and "__init__" in tp.__dict__:
                with contextlib.redirect_stdout(io.StringIO()):  # the facade prints its version
                    instance = tp()
        found = {}
        for name, value in getattr(instance, "__dict__", {}).items():
            if name.startswith("_") or name in declared or name in tp.__dict__:
                continue
            qual = f"{tp.__module__}.{tp.__qualname__}.{name}"
            found[name] = ATTRIBUTES.get(qual) or INSTANCE_ATTRIBUTES.get(name) or \
                ("Any" if tp.__name__ == "UserSettings" else self.value_type(name, value, qual))
        return found

    def value_type(self, name, value, qual):
        if name.endswith("_queue"):
            return "queue.Queue[Any]"
        if name.endswith("_temp"):
            return "Any"
        if name.endswith("_subscribes"):
            return "List[str]"
        if isinstance(value, (bool, int, float, str, bytes)):
            return type(value).__name__
        if getattr(type(value), "__module__", "").startswith("korvex."):
            return type(value).__name__
        self.missing.append(qual)
        return "Any"

    def put_property(self, prop, name):
        owner = self.stack[-2] if len(self.stack) > 1 else None
        qual = self.qualified(name, owner)
        declared = ATTRIBUTES.get(qual) or constructor_parameter_type(owner, name)
        if declared:
            self.write_ln("@property")
            self.write_ln(f"def {name}(self) -> {declared}: ...")
            if prop.fset is not None:
                self.write_ln(f"@{name}.setter")
                self.write_ln(f"def {name}(self, value: {declared}) -> None: ...")
            self.write("\n")
            return
        signature = getattr(prop.fget, "__nb_signature__", None)
        if signature and signature[0][0].endswith("-> object"):
            # A native field holding any object: a report layout's field holds what its
            # conversion makes of a text, seen on a layout built from number texts.
            value = getattr(layout_instance(self.stack[-2]), name, None)
            if isinstance(value, (str, int, float)):
                self.write_ln(f"{name}: {type(value).__name__}")
                return
            self.missing.append(qual)
        super().put_property(prop, name)

    def get(self):
        text = super().get()
        header = HEADER
        if "Server]" in text and "Server as Server" not in text:
            header += "from korvex.core.wirepact import Server\n"
        if "@dataclasses.dataclass" in text:
            header = "import dataclasses\n" + header
        doc = self.module.__doc__
        if doc and self.include_docstrings and not text.startswith('"""') and \
                '"""' not in doc and "\\" not in doc:
            text = f'"""{doc}"""\n\n' + text  # older nanobind leaves the module's text out
        # After the module's documentation text, when there is one.
        if text.startswith('"""'):
            end = text.index('"""', 3) + 4
            return text[:end] + "\n" + header + text[end:]
        return header + "\n" + text


def constructor_parameter_type(cls, name):
    """The declared type of the constructor parameter `name` of class cls; None without one."""
    init = isinstance(cls, type) and cls.__dict__.get("__init__")
    try:
        param = inspect.signature(init).parameters.get(name) if init else None
    except (TypeError, ValueError):
        return None
    if param is None or param.annotation is Parameter.empty:
        return None
    return param.annotation


_layouts = {}


def layout_instance(cls):
    """A report layout (a class made from `data`, the list of a report's texts) built from the
    texts "1", "2", ...; None for any other class."""
    if cls not in _layouts:
        _layouts[cls] = None
        try:
            if list(inspect.signature(cls).parameters) == ["data"]:
                _layouts[cls] = cls([str(i + 1) for i in range(100)])
        except (TypeError, ValueError):
            pass
    return _layouts[cls]


def settings_instance(cls):
    """A settings record built from a login reply holding every key the constructor reads, each
    found from the KeyError that names it."""
    reply = {"accounts": []}
    for _ in range(200):
        try:
            return cls(dict(reply))
        except KeyError as e:
            key = e.args[0]
            reply[key] = [] if key.endswith("_server_list") else ""
    raise RuntimeError("UserSettings reads more keys than expected")


def native_modules(pkg_dir):
    """(module name, stub path) for every extension module of the package under pkg_dir."""
    found = []
    root = os.path.join(pkg_dir, "korvex")
    for info in pkgutil.walk_packages([root], "korvex."):
        base = os.path.join(info.module_finder.path, info.name.rpartition(".")[2])
        if any(os.path.isfile(base + s) for s in importlib.machinery.EXTENSION_SUFFIXES):
            found.append((info.name, base + ".pyi"))
    return sorted(found)


def main():
    pkg_dir = os.path.abspath(sys.argv[1])
    sys.path.insert(0, pkg_dir)
    outputs = []
    for name, path in native_modules(pkg_dir):
        module = importlib.import_module(name)
        gen = KorvexStubGen(module, include_private=False)
        gen.put(module)
        outputs.append((path, gen.get()))
    if KorvexStubGen.missing:
        sys.exit("make_stubs: no type for:\n  " + "\n  ".join(KorvexStubGen.missing))
    for path, text in outputs:
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    with open(os.path.join(pkg_dir, "korvex", "py.typed"), "w") as f:
        f.write("")


if __name__ == "__main__":
    main()
