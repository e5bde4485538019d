"""The files the export writes match their XML Schemas (schemas/*.xsd), and
model files match schemas/model.schema.json.

Checked: the golden files, a generated model exported with every option on,
a model whose materials hold every behaviour kind in many variants (exported
once from its assembly and once from a single part), and mutated goldens
that the schemas must refuse.

Needs xmllint (libxml2-utils); the model schema test needs the jsonschema
module (python3-jsonschema) and is skipped without it.
"""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get("ZEPKIO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BIN = os.environ.get("ZEPKIO_BIN_DIR", os.path.join(SOURCE, "build", "default", "bin"))
FRONT_END = os.path.join(BIN, "zepkio-export")
GOLDEN = os.path.join(SOURCE, "tests", "golden")
EAF_XSD = os.path.join(SOURCE, "schemas", "eaf.xsd")
PAR_XSD = os.path.join(SOURCE, "schemas", "par_kld.xsd")
MODEL_SCHEMA = os.path.join(SOURCE, "schemas", "model.schema.json")
ALL_OPTIONS = ["--set", "Method=0", "--set", "Materials=1", "--set", "FacePublications=1",
               "--set", "EdgePublications=1", "--set", "VertexPublications=1"]


def xmllint(schema, path):
    """(valid, message) of one file against one schema."""
    run = subprocess.run(["xmllint", "--noout", "--schema", schema, path],
                         capture_output=True, text=True, timeout=120)
    return run.returncode == 0, run.stderr.strip()


def run_front_end(args, settings):
    env = dict(os.environ, ZEPKIO_SETTINGS_DIR=settings, ZEPKIO_HOSTNAME="localhost")
    run = subprocess.run([FRONT_END] + args, capture_output=True, text=True, env=env, timeout=300)
    if run.returncode != 0:
        raise AssertionError("zepkio-export %s failed (%d): %s" % (" ".join(args), run.returncode, run.stderr))
    return run


def behaviour_fields(schema):
    """Per behaviour type, its fields and their kinds, read from the model
    schema (so that the fixture and the schema cannot drift apart)."""
    fields = {}
    for name, definition in schema["$defs"].items():
        if not name.startswith("behaviour."):
            continue
        kinds = {}
        for field, field_schema in definition["properties"].items():
            if field in ("type", "withhold"):
                continue
            if field_schema.get("$ref") == "#/$defs/table":
                kinds[field] = "table"
            elif field_schema.get("$ref") == "#/$defs/int32":
                kinds[field] = "integer"
            elif field_schema.get("type") == "boolean":
                kinds[field] = "flag"
            elif field_schema.get("type") == "array":
                kinds[field] = "reals"
            else:
                kinds[field] = "real"
        fields[name[len("behaviour."):]] = kinds
    return fields


REFINERS = {"ZEPMatFailStress", "ZEPMatFailStrain", "ZEPMatRateDependent", "ZEPMatDuctDamageEvolution"}


def variant(type_name, kinds, v):
    """Variant v of a behaviour: every code v, every table present (with
    temperature and rate dependence in turn) except in variant 4."""
    behaviour = {"type": type_name}
    for field, kind in kinds.items():
        if kind == "integer":
            behaviour[field] = v
        elif kind == "real":
            behaviour[field] = 0.25 + v if v != 3 else -1.5e-7
        elif kind == "flag":
            behaviour[field] = v % 2 == 1
        elif kind == "reals":
            behaviour[field] = [2.1e11 * (k + 1) for k in range(v + 1)]
        elif kind == "table" and v != 4:
            rows = [[2.1e11, 0.3, 293.15], [1e-05, -3.5, 573.15]][: 1 + v % 2]
            behaviour[field] = {"rows": rows, "temperature": v % 2 == 0, "rate": v % 3 == 0}
    return behaviour


def rich_material_model(schema, root=None):
    """One material per behaviour kind, each with its variants (refining
    behaviours after those they refine), one part per material."""
    fields = behaviour_fields(schema)
    extra = {
        "ZEPMatViscoelasticity": [
            {"domain": 1, "frequency": 3, "viscoelasticType": 2, "preload": 3},
            {"domain": 1, "frequency": 2},
            {"domain": 1, "frequency": 5},
            {"domain": 2, "time": 2, "maxTerms": 5, "errorTolerance": 0.01},
        ],
    }
    materials, parts = [], []
    for type_name, kinds in fields.items():
        if type_name in REFINERS:
            continue
        behaviours = []
        for v in range(5):
            behaviours.append(variant(type_name, kinds, v))
            if type_name == "ZEPMatElasticity":
                behaviours.append(variant("ZEPMatFailStress", fields["ZEPMatFailStress"], v))
                behaviours.append(variant("ZEPMatFailStrain", fields["ZEPMatFailStrain"], v))
            elif type_name == "ZEPMatPlasticity":
                behaviours.append(variant("ZEPMatRateDependent", fields["ZEPMatRateDependent"], v))
            elif type_name.endswith("Damage"):
                behaviours.append(variant("ZEPMatDuctDamageEvolution", fields["ZEPMatDuctDamageEvolution"], v))
        for given in extra.get(type_name, []):
            behaviour = dict(given, type=type_name, table=[[1.5, 2.5]])
            behaviours.append(behaviour)
        material_id = "Mat_" + type_name[len("ZEPMat"):]
        materials.append({"id": material_id, "alias": material_id + " <&\"'>",
                          "domains": [{"type": "Rendering"}, {"type": "Simulation", "behaviours": behaviours}]})
        parts.append({"id": "P_" + type_name[len("ZEPMat"):], "material": material_id, "part": {}})
    assembly = {"id": "Materials_Assy", "instances": [{"id": p["id"] + ".1", "of": p["id"]} for p in parts]}
    return {
        "format": 1,
        "root": root or assembly["id"],
        "units": {"length": {"name": "Millimeter", "symbol": "mm"},
                  "density": {"name": "Kilogram per cubic meter", "symbol": ""},
                  "pressure": {"name": "Pascal", "symbol": "Pa"}},
        "products": [assembly] + parts,
        "materials": materials,
    }


class Exports(unittest.TestCase):
    """Exports made once for all tests of the file."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="zepkio-formats-")
        cls.settings = os.path.join(cls.scratch, "settings")
        os.mkdir(cls.settings)
        with open(MODEL_SCHEMA, encoding="utf-8") as f:
            cls.model_schema = json.load(f)
        cls.models = {}
        cls.exports = {}
        generated = os.path.join(cls.scratch, "generated.json")
        run_front_end(["generate", "--parts", "12", "--instances", "3", "--depth", "2", "--params", "8",
                       "--publications", "5", "--materials", "4", "--out", generated], cls.settings)
        cls.models["generated"] = generated
        for name, root in (("materials", None), ("single_part", "P_Elasticity")):
            path = os.path.join(cls.scratch, name + ".json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(rich_material_model(cls.model_schema, root), f, indent=1)
            cls.models[name] = path
        for name, model in cls.models.items():
            out = os.path.join(cls.scratch, "out_" + name)
            os.mkdir(out)
            run_front_end(["export", "--model", model, "--out", out] + ALL_OPTIONS, cls.settings)
            cls.exports[name] = {ext: os.path.join(out, f) for f in os.listdir(out)
                                 for ext in (".eaf", ".par_kld") if f.endswith(ext)}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)


class XmlSchemas(Exports):
    def assertValid(self, schema, path):
        valid, message = xmllint(schema, path)
        self.assertTrue(valid, message)

    def test_golden_files_validate(self):
        goldens = sorted(os.listdir(GOLDEN))
        self.assertTrue(any(g.endswith(".eaf") for g in goldens) and any(g.endswith(".par_kld") for g in goldens))
        for golden in goldens:
            schema = EAF_XSD if golden.endswith(".eaf") else PAR_XSD if golden.endswith(".par_kld") else None
            if schema:
                with self.subTest(golden=golden):
                    self.assertValid(schema, os.path.join(GOLDEN, golden))

    def test_exports_with_every_option_validate(self):
        for name, files in self.exports.items():
            with self.subTest(export=name):
                self.assertEqual(sorted(files), [".eaf", ".par_kld"])
                self.assertValid(EAF_XSD, files[".eaf"])
                self.assertValid(PAR_XSD, files[".par_kld"])

    def test_the_exports_hold_what_they_are_meant_to_cover(self):
        with open(self.exports["materials"][".eaf"], encoding="utf-8") as f:
            materials = f.read()
        for kind in ("Density", "Elastic", "Hyperelastic", "Hyperfoam", "Viscoelastic", "Plastic", "Creep",
                     "CastIronPlasticity", "Damping", "Expansion", "Eos", "Viscosity", "Conductivity",
                     "SpecificHeat", "InelasticHeatFraction", "LatentHeat", "GasketThicknessBehavior",
                     "GasketTransverseShearElastic", "GasketMembraneElastic", "JohnsonCookDamageInitiation",
                     "DuctileDamageInitiation", "FldDamageInitiation", "FlsdDamageInitiation",
                     "ShearDamageInitiation", "MkDamageInitiation", "MsfldDamageInitiation",
                     "HashinDamageInitiation"):
            self.assertIn('matPropType="%s"' % kind, materials)
        for sub_option in ("FailStress", "FailStrain", "Potential", "RateDependent", "CastIronCompressionHardening",
                           "CastIronTensionHardening", "DamageEvolution"):
            self.assertIn('subOptionType="%s"' % sub_option, materials)
        self.assertIn("unloadingTable=", materials)
        with open(self.exports["single_part"][".eaf"], encoding="utf-8") as f:
            self.assertIn("<PartPackage ", f.read())
        with open(self.exports["generated"][".eaf"], encoding="utf-8") as f:
            generated = f.read()
        for element in ("<AssemblyPublication ", "<Face ", "<Edge ", "<Vtx ", "<Materials>", 'Visible="false"'):
            self.assertIn(element, generated)

    def test_schemas_refuse_wrong_order_missing_attributes_and_bad_values(self):
        def golden(name):
            with open(os.path.join(GOLDEN, name), encoding="utf-8") as f:
                return f.read()

        def move_after(text, block_start, block_end, anchor):
            start = text.index(block_start)
            end = text.index(block_end, start) + len(block_end)
            block, rest = text[start:end], text[:start] + text[end:]
            at = rest.index(anchor) + len(anchor)
            return rest[:at] + block + rest[at:]

        plain = golden("Bracket_Assy.eaf")
        publications = golden("Bracket_Assy_publications.eaf")
        materials = golden("Bracket_Assy_materials.eaf")
        parameters = golden("Bracket_Assy.par_kld")
        cases = [
            ("Units after Assemblies", EAF_XSD, move_after(plain, "<Units>", "</Units>", "</Assemblies>")),
            ("Materials after OccTree", EAF_XSD, move_after(materials, "<Materials>", "</Materials>", "</OccTree>")),
            ("Publications after GeometryFile", EAF_XSD,
             move_after(publications, '<Publications Count="3">', "</Publications>", 'Name="@OUT@/Plate.KRNPart" />')),
            ("Instance without CompId", EAF_XSD, plain.replace('InstanceName="Plate.1" CompId="2"', 'InstanceName="Plate.1"')),
            ("root without Time", EAF_XSD, plain.replace('Time="Tue Nov 14 22:13:20 UTC 2023" ', "")),
            ("assembly root without HasOccTree", EAF_XSD, plain.replace(' HasOccTree="true"', "")),
            ("XForm of eleven numbers", EAF_XSD, plain.replace('"0 -1 0 1 0 0 0 0 1 120 0 0"', '"0 -1 0 1 0 0 0 0 1 120 0"')),
            ("colour in lower case", EAF_XSD, plain.replace("#ABCDEF", "#abcdef")),
            ("two occurrences with one OccId", EAF_XSD, plain.replace('OccId="3"', 'OccId="2"')),
            ("unknown property kind", EAF_XSD, materials.replace('matPropType="Conductivity"', 'matPropType="Magic"')),
            ("table without its last blank", EAF_XSD, materials.replace('table="7850 "', 'table="7850"')),
            ("Parameter without Unit", PAR_XSD, parameters.replace(' Unit="mm" FeatureID="405"', ' FeatureID="405"')),
            ("Part without File", PAR_XSD, parameters.replace(' File="@OUT@/Pin.KRNPart"', "")),
            ("Boolean parameter", PAR_XSD, parameters.replace('Type="Integer" Value="2"', 'Type="Boolean" Value="true"')),
            ("FeatureID with a final blank", PAR_XSD, parameters.replace('FeatureID="405"', 'FeatureID="405 "')),
        ]
        for name, schema, text in cases:
            with self.subTest(case=name):
                path = os.path.join(self.scratch, "mutated.xml")
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
                self.assertNotIn(text, (plain, publications, materials, parameters), name + ": nothing changed")
                valid, _ = xmllint(schema, path)
                self.assertFalse(valid, name + " was accepted")


class ModelSchema(Exports):
    def validator(self):
        try:
            import jsonschema
        except ImportError:
            self.skipTest("the jsonschema module (python3-jsonschema) is not installed")
        jsonschema.Draft202012Validator.check_schema(self.model_schema)
        return jsonschema.Draft202012Validator(self.model_schema)

    def test_examples_and_test_models_validate(self):
        validator = self.validator()
        examples = [os.path.join(SOURCE, "examples", f) for f in sorted(os.listdir(os.path.join(SOURCE, "examples")))
                    if f.endswith(".json")]
        self.assertTrue(examples)
        for path in examples + list(self.models.values()):
            with self.subTest(model=os.path.basename(path)):
                with open(path, encoding="utf-8") as f:
                    errors = [e.message for e in validator.iter_errors(json.load(f))]
                self.assertEqual(errors, [])

    def test_knows_the_fields_the_loader_knows(self):
        # The loader names the known fields of an object when it meets an
        # unknown one: each object kind's list must be the schema's.
        self.validator()
        with open(os.path.join(SOURCE, "examples", "Bracket_Assy.json"), encoding="utf-8") as f:
            example = json.load(f)
        plate = example["products"][1]
        plate["representations"] = [{"type": "KRNPart", "reference": {}}]
        objects = [
            ("", lambda m: m),
            ("units", lambda m: m["units"]),
            ("unit", lambda m: m["units"]["length"]),
            ("product", lambda m: m["products"][1]),
            ("instance", lambda m: m["products"][0]["instances"][0]),
            ("part", lambda m: m["products"][1]["part"]),
            ("representation", lambda m: m["products"][1]["representations"][0]),
            ("representation reference", lambda m: m["products"][1]["representations"][0]["reference"]),
            ("feature", lambda m: m["products"][1]["part"]["features"][0]),
            ("parameter", lambda m: m["products"][1]["part"]["features"][0]["children"][0]["parameters"][0]),
            ("geometry", lambda m: m["products"][1]["part"]["features"][0]["children"][0]["geometry"]),
            ("result", lambda m: m["products"][1]["part"]["features"][0]["results"][0]),
            ("publication", lambda m: m["products"][1]["part"]["publications"][0]),
            ("relation", lambda m: m["products"][1]["part"]["relations"][0]),
            ("occurrence", lambda m: m["occurrences"]["Hinge.1/Pin.1"]),
            ("material", lambda m: m["materials"][0]),
            ("domain", lambda m: m["materials"][0]["domains"][1]),
            ("table", lambda m: m["materials"][0]["domains"][1]["behaviours"][1]["table"]),
        ]
        definitions = self.model_schema["$defs"]

        def behaviour(m, type_name):
            m["materials"][0]["domains"][1]["behaviours"][0] = {"type": type_name}
            return m["materials"][0]["domains"][1]["behaviours"][0]

        objects += [("behaviour " + d[len("behaviour."):], lambda m, t=d[len("behaviour."):]: behaviour(m, t))
                    for d in definitions if d.startswith("behaviour.")]

        def schema_fields(name, obj):
            if name == "":
                return set(self.model_schema["properties"])
            if name.startswith("behaviour"):
                return set(definitions["behaviour." + obj["type"]]["properties"])
            if name == "table":
                return set(definitions["table"]["oneOf"][1]["properties"])
            if name == "representation reference":
                return set(definitions["representation"]["properties"]["reference"]["properties"])
            return set(definitions[name]["properties"])

        path = os.path.join(self.scratch, "unknown-field.json")
        for name, locate in objects:
            with self.subTest(object=name or "top level"):
                model = json.loads(json.dumps(example))
                target = locate(model)
                expected = schema_fields(name, target)
                target["zzUnknown"] = 1
                with open(path, "w", encoding="utf-8") as f:
                    json.dump(model, f)
                env = dict(os.environ, ZEPKIO_SETTINGS_DIR=self.settings)
                run = subprocess.run([FRONT_END, "export", "--model", path, "--out", self.scratch, "--set", "Method=0"],
                                     capture_output=True, text=True, env=env, timeout=60)
                self.assertNotEqual(run.returncode, 0)
                marker = "unknown field (known fields here: "
                self.assertIn(marker, run.stderr)
                listed = run.stderr.split(marker, 1)[1].split(")", 1)[0]
                self.assertEqual(set(listed.split(", ")), expected)

    def test_refuses_what_the_loader_refuses(self):
        validator = self.validator()
        with open(os.path.join(SOURCE, "examples", "Bracket_Assy.json"), encoding="utf-8") as f:
            example = json.load(f)
        instance = example["products"][0]["instances"][0]
        behaviour = example["materials"][0]["domains"][1]["behaviours"][0]
        cases = [
            ("unknown field", lambda m: instance.update(hiden=True)),
            ("missing of", lambda m: instance.pop("of")),
            ("slash in an instance id", lambda m: instance.update(id="A/B")),
            ("unknown top-level field", lambda m: m.update(version=1)),
            ("format 2", lambda m: m.update(format=2)),
            ("placement of eleven numbers", lambda m: instance.update(placement=[0] * 11)),
            ("unknown behaviour type", lambda m: behaviour.update(type="ZEPMatMagic")),
            ("field of another behaviour", lambda m: behaviour.update(moduli=1)),
            ("real number for a code", lambda m: example["materials"][0]["domains"][1]["behaviours"][1].update(moduli=1.5)),
            ("colour component above 255", lambda m: m["products"][1]["part"].update(colour=[256, 0, 0])),
            ("Integer parameter with a real value",
             lambda m: m["products"][0]["literals"][1].update(value=2.5)),
        ]
        for name, change in cases:
            with self.subTest(case=name):
                with open(os.path.join(SOURCE, "examples", "Bracket_Assy.json"), encoding="utf-8") as f:
                    example = json.load(f)
                instance = example["products"][0]["instances"][0]
                behaviour = example["materials"][0]["domains"][1]["behaviours"][0]
                change(example)
                self.assertFalse(validator.is_valid(example), name + " was accepted")


if __name__ == "__main__":
    unittest.main()
