"""Catalogue records of korvex.product: row in, attributes out, nothing converted."""
import importlib
from collections import OrderedDict

import pytest

DOMESTIC_PRODUCT = {"kind_id": "str", "name": "str", "stock_id": "str", "subtype": "str",
                    "contract_size": "float", "strike_price_decimal_locator": "int"}
FOREIGN_PRODUCT = {"exchange": "str", "symbol": "str", "type": "str", "name": "str",
                   "shortname": "str", "country": "str", "currency": "str"}
EXCHANGE_FIELDS = {"exchange": "str", "name": "str", "country": "str", "currency": "str"}
DOMESTIC_CONTRACT = {"prod_id": "str", "month": "str", "cp": "str", "stikeprice": "float",
                     "maxprice": "float", "minprice": "float", "premium": "float"}
FOREIGN_CONTRACT = {"exchange": "str", "symbol": "str", "type": "str", "monthyear": "str",
                    "strikeprice": "str", "cp": "str", "lasttradedate": "str"}

# module, record class, docstring, holder class (or None), declared fields in order
RECORDS = [
    ("hestival", "Hestival", "內期商品", "Hestivals", DOMESTIC_PRODUCT),
    ("q47", "Q47", "內期商品", "Q47S", DOMESTIC_PRODUCT),
    ("abrodex", "Abrodex", "外期商品", "Abrodexs", FOREIGN_PRODUCT),
    ("glyphora", "GLYPHORA", "外期商品", "GLYPHORAS", FOREIGN_PRODUCT),
    ("exchange", "EXCHANGE", "外期交易所物件 ", "EXCHANGES", EXCHANGE_FIELDS),
    ("hestbond", "Hestbond", "內期商品合約檔", None, DOMESTIC_CONTRACT),
    ("abrobond", "Abrobond", "外期商品合約檔", None, FOREIGN_CONTRACT),
    ("glyphbond", "GLYPHBOND", "外期商品合約檔", None, FOREIGN_CONTRACT),
]
IDS = [r[1] for r in RECORDS]


def record_class(module, name):
    return getattr(importlib.import_module(f"korvex.product.{module}"), name)


def full_row(fields):
    return {name: f"{name}-value" for name in fields}


@pytest.mark.parametrize("module,name,doc,holder,fields", RECORDS, ids=IDS)
def test_class_shape(module, name, doc, holder, fields):
    cls = record_class(module, name)
    assert cls.__bases__ == (object,)
    assert cls.__doc__ == doc
    assert list(cls.__annotations__.items()) == list(fields.items())
    assert cls.__init__.__annotations__ == {"data": "dict"} and cls.__init__.__doc__ is None
    for field in fields:
        with pytest.raises(AttributeError):
            getattr(cls, field)  # fields exist on instances only
    namespace = {}
    exec(f"from korvex.product.{module} import *", namespace)
    exported = {k for k in namespace if k != "__builtins__"}
    assert exported == {name} | ({holder} if holder else set())


@pytest.mark.parametrize("module,name,doc,holder,fields", RECORDS, ids=IDS)
def test_row_becomes_exactly_the_fields(module, name, doc, holder, fields):
    cls = record_class(module, name)
    row = dict(full_row(fields), extra="ignored", other=1)
    before = dict(row)
    rec = cls(row)
    assert vars(rec) == full_row(fields)
    assert all(getattr(rec, f) is row[f] for f in fields)
    assert row == before  # the row is neither kept nor changed
    assert vars(cls(data=row)) == vars(rec)
    rec.added = 1  # ordinary instance: attributes may be added
    assert rec.added == 1


@pytest.mark.parametrize("module,name,doc,holder,fields", RECORDS, ids=IDS)
def test_missing_key_names_the_first_absent_field(module, name, doc, holder, fields):
    cls = record_class(module, name)
    names = list(fields)
    with pytest.raises(KeyError) as err:
        cls({})
    assert err.value.args == (names[0],)
    for i in (len(names) // 2, len(names) - 1):
        row = {f: 1 for f in names[:i]}
        with pytest.raises(KeyError) as err:
            cls(dict(row, **{f: 1 for f in names[i + 2:]}))
        assert err.value.args == (names[i],)


def test_values_are_not_converted():
    from korvex.product.hestbond import Hestbond
    from korvex.product.hestival import Hestival

    row = full_row(DOMESTIC_PRODUCT)
    row.update(kind_id=42, contract_size="50", strike_price_decimal_locator=None)
    rec = Hestival(row)
    assert (rec.kind_id, rec.contract_size, rec.strike_price_decimal_locator) == (42, "50", None)

    shared = ["a"]
    contract = dict(full_row(DOMESTIC_CONTRACT), premium=shared, stikeprice="")
    one, two = Hestbond(contract), Hestbond(contract)
    one.premium.append("b")
    assert two.premium == ["a", "b"] and one.stikeprice == ""
    assert not hasattr(one, "strikeprice")


class DictChild(dict):
    pass


@pytest.mark.parametrize("value,type_name", [
    (None, "NoneType"), ([], "list"), (DictChild(), "DictChild"), (OrderedDict(), "collections.OrderedDict"),
    ("row", "str"),
])
def test_only_an_exact_dict_is_accepted(value, type_name):
    from korvex.product.hestbond import Hestbond

    with pytest.raises(TypeError) as err:
        Hestbond(value)
    assert str(err.value) == (
        f"Argument 'data' has incorrect type (expected dict, got {type_name})")


def test_argument_errors_read_like_a_python_constructor():
    from korvex.product.abrodex import Abrodex

    class Reference:  # the interpreter's own texts for the same signature
        def __init__(self, data):
            pass

    Reference.__init__.__qualname__ = "Abrodex.__init__"
    calls = [((), {}), (({}, {}), {}), ((), {"row": {}}), (({},), {"data": {}})]
    for args, kwargs in calls:
        with pytest.raises(TypeError) as expected:
            Reference(*args, **kwargs)
        with pytest.raises(TypeError) as got:
            Abrodex(*args, **kwargs)
        assert str(got.value) == str(expected.value)


def test_holders_are_shared_writable_dictionaries():
    holders = [(m, h) for m, _, _, h, _ in RECORDS if h]
    classes = [record_class(m, h) for m, h in holders]
    for cls, (_, name) in zip(classes, holders):
        assert cls.__doc__ is None
        assert isinstance(getattr(cls, name), dict)
    from korvex.product.hestival import Hestival, Hestivals

    try:
        catalogue = {}
        Hestivals.Hestivals = catalogue
        catalogue["TXF"] = Hestival(full_row(DOMESTIC_PRODUCT))
        import korvex.product.hestival as again

        assert again.Hestivals.Hestivals is catalogue
        assert list(Hestivals.Hestivals) == ["TXF"]
    finally:
        Hestivals.Hestivals = {}


def test_holders_start_empty_in_a_fresh_process():
    # Other tests log in and fill the catalogues, so look at a process of its own.
    import subprocess
    import sys

    names = [(m, h) for m, _, _, h, _ in RECORDS if h]
    code = "; ".join(f"from korvex.product.{m} import {h}; assert {h}.{h} == {{}}, '{h}'" for m, h in names)
    subprocess.run([sys.executable, "-c", code], check=True, timeout=60)
