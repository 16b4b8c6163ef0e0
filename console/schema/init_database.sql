-- Quorvex tenant database schema.
--
-- Runs once against an empty PostgreSQL database, inside one transaction:
-- if any statement fails nothing remains. The seed accounts' password hash
-- is not part of this file: the INSERT into tbl_employee takes it as the
-- bound statement parameter $1, so the initialiser sends that statement on
-- its own (everything before it, the INSERT, everything after it, COMMIT).
--
-- Identifiers are unquoted and therefore stored in lower case.

BEGIN;

-- ---------------------------------------------------------------------------
-- Accounts
-- ---------------------------------------------------------------------------
CREATE TABLE tbl_employee (
    user_id        text        NOT NULL UNIQUE PRIMARY KEY,
    password_hash  text        NOT NULL,
    account_status BOOLEAN     NOT NULL DEFAULT TRUE,
    role           BIGINT      NOT NULL DEFAULT 4,
    name           text        NOT NULL,
    position       text        NOT NULL,
    creation_time  TIMESTAMPTZ NOT NULL DEFAULT current_timestamp
);
COMMENT ON TABLE tbl_employee IS '员工信息表';
COMMENT ON COLUMN tbl_employee.account_status IS '员工状态：\n
true:员工可以正常登录使用\n
fasle:员工离职等原因被禁用';
COMMENT ON COLUMN tbl_employee.role IS '员工角色：\n
V：Visitor观察者，只有浏览权限和流程审批权限\n
E：Engineer工程师，有编辑和浏览权限\n
A：Administrator，拥有登录管理员专用客户端的权限，能够新增、停用、删除用户、转移数据OWNER';

INSERT INTO tbl_employee (user_id, password_hash, account_status, role, name, position) VALUES
    ('admin',       $1, true, 2, '系统管理员', '管理员'),
    ('for_test_1',  $1, true, 8, '测试员一',   '测试员'),
    ('for_test_2',  $1, true, 8, '测试员二',   '测试员'),
    ('for_test_3',  $1, true, 8, '测试员三',   '测试员'),
    ('for_test_4',  $1, true, 8, '测试员四',   '测试员'),
    ('for_test_5',  $1, true, 8, '测试员五',   '测试员'),
    ('for_test_mgr', $1, true, 8, '测试经理', '测试员经理');

-- ---------------------------------------------------------------------------
-- Stored files (content-addressed by BLAKE2b-256)
-- ---------------------------------------------------------------------------
CREATE TABLE tbl_file (
    BLAKE2b        BYTEA       NOT NULL PRIMARY KEY CHECK (octet_length(BLAKE2b)=32),
    file_size      INTEGER     NOT NULL,
    extend_name    TEXT,
    mount_location TEXT        NOT NULL,
    create_time    TIMESTAMPTZ NOT NULL DEFAULT current_timestamp
);
CREATE UNIQUE INDEX idx_hash ON tbl_file (BLAKE2b);

-- ---------------------------------------------------------------------------
-- Materials
-- ---------------------------------------------------------------------------
CREATE TABLE tbl_material (
    part_number        BIGINT      NOT NULL,
    prefix             text        NOT NULL,
    version            INTEGER     NOT NULL,
    template           CHAR(1)     NOT NULL CHECK (template IN ('P', 'S', 'W', 'E', 'M')),
    release_status     CHAR(1)     NOT NULL CHECK (release_status IN ('D', 'P', 'R', 'U')),
    check_status       CHAR(1)     NOT NULL CHECK (check_status IN ('O', 'I')),
    modifier           text        NOT NULL,
    modified_time      TIMESTAMPTZ NOT NULL DEFAULT current_timestamp,
    life_cycle         CHAR(1)     NOT NULL CHECK (life_cycle IN ('D','A','N','M','P','F','S')),
    preferred_rank     CHAR(1)     NOT NULL DEFAULT 'O' CHECK (preferred_rank IN ('S', 'O', 'F')),
    unit               INTEGER     NOT NULL,
    name               text        NOT NULL,
    model              text        NOT NULL,
    product            text        NOT NULL,
    description        text        NOT NULL,
    key_word           text        NOT NULL,
    unique_attribute   jsonb,
    is_latest          BOOLEAN     NOT NULL DEFAULT true,
    is_released_latest BOOLEAN     NOT NULL DEFAULT false,
    PRIMARY KEY (part_number, version),
    FOREIGN KEY (modifier) REFERENCES tbl_employee (user_id),
    CONSTRAINT chk_lc_vs_rs_consistency CHECK (NOT (release_status = 'R' AND life_cycle = 'D'))
);
COMMENT ON TABLE tbl_material IS '物料编码信息表';
COMMENT ON COLUMN tbl_material.template IS '物料模板:\n
P:purchase(外购件)\n
S:Self Manufacture(自制件)\n
W:Pcba Weld PCBA(焊接成品)\n
E:SEMI_MANUFACTURE(半成品)\n
M:Manufacture(成品组装件)';
COMMENT ON COLUMN tbl_material.release_status IS 'D:design\n
P:prototype\n
R:release\n
U:under review';
COMMENT ON COLUMN tbl_material.check_status IS '检出状态：\n
O:check out\n
I:check in\n';
COMMENT ON COLUMN tbl_material.life_cycle IS '生命周期：\n
D：(DEVELOP)开发阶段\n
A：GA(General Availability)一般可获得性\n
N：NRND(Not Recommended for New Designs)不推荐用于新设计\n
M：EOM(End of Marketing)停止销售\n
P：EOP(End of Production)停止制造\n
F：EOFS(End of Full Support)停止全面支持\n
S：EOS(End of Service&Support )停止符合支持';
COMMENT ON COLUMN tbl_material.preferred_rank IS '优选等级:\n
S:superior 优选\n
O:optional 可选\n
F:forbidden 禁选';

CREATE UNIQUE INDEX idx_uniq_material_under_review ON tbl_material (part_number) WHERE release_status = 'U';
CREATE UNIQUE INDEX uq_material_latest_per_part ON tbl_material (part_number) WHERE is_latest;
CREATE INDEX idx_material_released_latest ON tbl_material (part_number) WHERE is_released_latest = true;
CREATE INDEX idx_material_latest_released ON tbl_material (part_number) WHERE is_latest = true AND release_status = 'R';
CREATE INDEX idx_material_modifier_part_version ON tbl_material (modifier, part_number, version DESC);
CREATE INDEX idx_material_prefix ON tbl_material (prefix);
CREATE UNIQUE INDEX uq_material_part_number_latest ON tbl_material (part_number) WHERE is_latest = true;

-- After a version is deleted, the highest remaining version becomes the
-- latest -- but only when the deleted row was the latest and no other row
-- of the part number still is (a lower-numbered version may be the latest).
CREATE OR REPLACE FUNCTION tf_material_after_delete() RETURNS TRIGGER AS $$
DECLARE
    v_version INTEGER;
BEGIN
    IF OLD.is_latest AND NOT EXISTS (
        SELECT 1 FROM tbl_material m WHERE m.part_number = OLD.part_number AND m.is_latest) THEN
        SELECT m.version INTO v_version FROM tbl_material m
         WHERE m.part_number = OLD.part_number ORDER BY m.version DESC LIMIT 1;
        IF FOUND THEN
            UPDATE tbl_material SET is_latest = true
             WHERE part_number = OLD.part_number AND version = v_version;
        END IF;
    END IF;
    RETURN OLD;
END;
$$ LANGUAGE plpgsql;

CREATE TRIGGER trg_material_after_delete AFTER DELETE ON tbl_material
    FOR EACH ROW EXECUTE FUNCTION tf_material_after_delete();

CREATE TABLE tbl_material_log (
    part_number BIGINT  NOT NULL,
    version     INTEGER NOT NULL,
    full_log    TEXT    NOT NULL,
    FOREIGN KEY (part_number, version) REFERENCES tbl_material (part_number, version) ON DELETE CASCADE
);
CREATE INDEX idx_material_log_part_version ON tbl_material_log (part_number, version);

CREATE TABLE tbl_material_file (
    parent_pn      BIGINT  NOT NULL,
    parent_version INTEGER NOT NULL,
    BLAKE2b        BYTEA   NOT NULL CHECK (octet_length(BLAKE2b)=32),
    original_name  TEXT    NOT NULL,
    extend_name    text    NOT NULL,
    PRIMARY KEY (parent_pn, parent_version, BLAKE2b),
    FOREIGN KEY (parent_pn, parent_version) REFERENCES tbl_material (part_number, version) ON DELETE CASCADE,
    FOREIGN KEY (BLAKE2b) REFERENCES tbl_file (BLAKE2b)
);
CREATE INDEX idx_material_file_parent ON tbl_material_file (parent_pn, parent_version);
CREATE INDEX idx_material_file_BLAKE2b ON tbl_material_file (BLAKE2b);

-- ---------------------------------------------------------------------------
-- Bill of material: a line names its child by part number only
-- ---------------------------------------------------------------------------
CREATE TABLE tbl_bom (
    parent_pn            BIGINT        NOT NULL,
    parent_version       INTEGER       NOT NULL,
    child_pn             BIGINT        NOT NULL,
    quantity             NUMERIC(15,6) NOT NULL CHECK (quantity > 0),
    explicit_substitutes BIGINT[]      DEFAULT NULL
        CHECK (explicit_substitutes IS NULL
               OR (cardinality(explicit_substitutes) > 0 AND NOT (child_pn = ANY (explicit_substitutes)))),
    PRIMARY KEY (parent_pn, parent_version, child_pn),
    FOREIGN KEY (parent_pn, parent_version) REFERENCES tbl_material (part_number, version) ON DELETE CASCADE
);
CREATE INDEX idx_bom_parent ON tbl_bom (parent_pn);
CREATE INDEX idx_bom_child ON tbl_bom (child_pn);
CREATE INDEX idx_bom_substitutes_gin ON tbl_bom USING GIN (explicit_substitutes);

-- ---------------------------------------------------------------------------
-- Documents
-- ---------------------------------------------------------------------------
CREATE TABLE tbl_document (
    part_number        BIGINT      NOT NULL,
    prefix             text        NOT NULL,
    version            INTEGER     NOT NULL,
    template           CHAR(1)     NOT NULL CHECK (template IN ('A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'J', 'K',
                                                                'L', 'M', 'N', 'P', 'Q', 'R', 'S', 'T', 'U', 'V',
                                                                'W', 'X', 'Y', 'a', 'b')),
    release_status     CHAR(1)     NOT NULL CHECK (release_status IN ('D', 'P', 'R', 'U')),
    check_status       CHAR(1)     NOT NULL CHECK (check_status IN ('O', 'I')),
    modifier           text        NOT NULL,
    modified_time      TIMESTAMPTZ NOT NULL DEFAULT current_timestamp,
    name               text        NOT NULL,
    description        text        NOT NULL,
    key_word           text        NOT NULL,
    unique_attribute   jsonb,
    is_latest          BOOLEAN     NOT NULL DEFAULT true,
    is_released_latest BOOLEAN     NOT NULL DEFAULT false,
    PRIMARY KEY (part_number, version),
    FOREIGN KEY (modifier) REFERENCES tbl_employee (user_id)
);
COMMENT ON TABLE tbl_document IS '文档信息表';
COMMENT ON COLUMN tbl_document.template IS '文档模板:\n
A:requirement_specification(需求规格书)\n
B:data_sheet(规格书)\n
C:read_me(自述文件readme)\n
D:key_points_quality_control(质量控制要点)\n
E:assembly_drawing(装配图)\n
F:printing_file(印刷文件)\n
G:standard_operating_procedure(标准作业指导书(SOP))\n
H:standard_inspection_procedure(标准检验指导书(SIP))\n
J:user_manual(用户手册)\n
K:quick_start_manual(快速指南)\n
L:maintenance_manual(维修手册)\n
M:construction_guide(施工指导书)\n
N:machine_drawing(机械图纸)\n
P:printed_circuit_board_drawing(PCB制板文件)\n
Q:smt_drawing(PCBA贴片加工文件)\n
R:document_template(文档模板)\n
S:for_process(流程用文件，用于流程中的文件，如CCB评审文件，CCB会议纪要)\n
T:test_guide(测试指导书)\n
U:report(报告)\n
V:pcb_schematic_diagram(PCB原理图文件)\n
W:pcb_layout(PCB layout文件)\n
X:certificate(认证证书)\n
Y:standard(标注文件，例如GB/T 2423文件)\n
a:technological document(工艺文件)\n
b:Process flow diagram(工艺流程图)';
COMMENT ON COLUMN tbl_document.release_status IS 'D:design\n
P:prototype\n
R:release\n
U:under review';
COMMENT ON COLUMN tbl_document.check_status IS '文档检出状态：\n
O:check out\n
I:check in\n';

CREATE UNIQUE INDEX idx_uniq_document_under_review ON tbl_document (part_number) WHERE release_status = 'U';
CREATE UNIQUE INDEX uq_document_latest_per_part ON tbl_document (part_number) WHERE is_latest;
CREATE INDEX idx_document_released_latest ON tbl_document (part_number) WHERE is_released_latest = true;
CREATE INDEX idx_document_latest_released ON tbl_document (part_number) WHERE is_latest = true AND release_status = 'R';
CREATE INDEX idx_document_modifier_part_version ON tbl_document (modifier, part_number, version DESC);
CREATE INDEX idx_document_prefix ON tbl_document (prefix);
CREATE UNIQUE INDEX uq_document_part_number_latest ON tbl_document (part_number) WHERE is_latest = true;

CREATE OR REPLACE FUNCTION tf_document_after_delete() RETURNS TRIGGER AS $$
DECLARE
    v_version INTEGER;
BEGIN
    IF OLD.is_latest AND NOT EXISTS (
        SELECT 1 FROM tbl_document d WHERE d.part_number = OLD.part_number AND d.is_latest) THEN
        SELECT d.version INTO v_version FROM tbl_document d
         WHERE d.part_number = OLD.part_number ORDER BY d.version DESC LIMIT 1;
        IF FOUND THEN
            UPDATE tbl_document SET is_latest = true
             WHERE part_number = OLD.part_number AND version = v_version;
        END IF;
    END IF;
    RETURN OLD;
END;
$$ LANGUAGE plpgsql;

CREATE TRIGGER trg_document_after_delete AFTER DELETE ON tbl_document
    FOR EACH ROW EXECUTE FUNCTION tf_document_after_delete();

CREATE TABLE tbl_document_file (
    parent_pn      BIGINT  NOT NULL,
    parent_version INTEGER NOT NULL,
    BLAKE2b        BYTEA   NOT NULL CHECK (octet_length(BLAKE2b)=32),
    original_name  TEXT    NOT NULL,
    extend_name    text    NOT NULL,
    PRIMARY KEY (parent_pn, parent_version, BLAKE2b),
    FOREIGN KEY (parent_pn, parent_version) REFERENCES tbl_document (part_number, version) ON DELETE CASCADE,
    FOREIGN KEY (BLAKE2b) REFERENCES tbl_file (BLAKE2b)
);
CREATE INDEX idx_document_file_parent ON tbl_document_file (parent_pn, parent_version);
CREATE INDEX idx_document_file_BLAKE2b ON tbl_document_file (BLAKE2b);

CREATE TABLE tbl_document_log (
    part_number BIGINT  NOT NULL,
    version     INTEGER NOT NULL,
    full_log    TEXT    NOT NULL,
    FOREIGN KEY (part_number, version) REFERENCES tbl_document (part_number, version) ON DELETE CASCADE
);
CREATE INDEX idx_document_log_part_version ON tbl_document_log (part_number, version);

-- ---------------------------------------------------------------------------
-- Suppliers
-- ---------------------------------------------------------------------------
CREATE TABLE tbl_supplier (
    part_number        BIGINT      NOT NULL,
    prefix             text        NOT NULL,
    version            INTEGER     NOT NULL,
    template           CHAR(1)     NOT NULL CHECK (template IN ('T', 'M', 'P', 'D', 'C')),
    release_status     CHAR(1)     NOT NULL CHECK (release_status IN ('D', 'P', 'R', 'U')),
    check_status       CHAR(1)     NOT NULL CHECK (check_status IN ('O', 'I')),
    modifier           text        NOT NULL,
    modified_time      TIMESTAMPTZ NOT NULL DEFAULT current_timestamp,
    name               text        NOT NULL,
    official_website   text        NOT NULL,
    address            text        NOT NULL,
    zip_code           text        NOT NULL,
    contact            jsonb       NOT NULL,
    unique_attribute   jsonb,
    is_latest          BOOLEAN     NOT NULL DEFAULT true,
    is_released_latest BOOLEAN     NOT NULL DEFAULT false,
    PRIMARY KEY (part_number, version),
    FOREIGN KEY (modifier) REFERENCES tbl_employee (user_id)
);
COMMENT ON TABLE tbl_supplier IS '供应商信息表';
COMMENT ON COLUMN tbl_supplier.template IS '供应商模板:\n
T:Trade(贸易型)
M:Manufacture(制造加工型)
P:accept_materials_for_processing(来料加工型)
D:Design(设计型)
C:Consult(咨询型)';
COMMENT ON COLUMN tbl_supplier.release_status IS 'D:design\n
P:prototype\n
R:release\n
U:under review';
COMMENT ON COLUMN tbl_supplier.check_status IS '文档检出状态：\n
O:check out\n
I:check in\n';

CREATE UNIQUE INDEX idx_uniq_supplier_under_review ON tbl_supplier (part_number) WHERE release_status = 'U';
CREATE UNIQUE INDEX uq_supplier_latest_per_part ON tbl_supplier (part_number) WHERE is_latest;
CREATE INDEX idx_supplier_released_latest ON tbl_supplier (part_number) WHERE is_released_latest = true;
CREATE INDEX idx_supplier_modifier_part_version ON tbl_supplier (modifier, part_number, version DESC);
CREATE INDEX idx_supplier_prefix ON tbl_supplier (prefix);
CREATE UNIQUE INDEX uq_supplier_part_number_latest ON tbl_supplier (part_number) WHERE is_latest = true;

CREATE OR REPLACE FUNCTION tf_supplier_after_delete() RETURNS TRIGGER AS $$
DECLARE
    v_version INTEGER;
BEGIN
    IF OLD.is_latest AND NOT EXISTS (
        SELECT 1 FROM tbl_supplier s WHERE s.part_number = OLD.part_number AND s.is_latest) THEN
        SELECT s.version INTO v_version FROM tbl_supplier s
         WHERE s.part_number = OLD.part_number ORDER BY s.version DESC LIMIT 1;
        IF FOUND THEN
            UPDATE tbl_supplier SET is_latest = true
             WHERE part_number = OLD.part_number AND version = v_version;
        END IF;
    END IF;
    RETURN OLD;
END;
$$ LANGUAGE plpgsql;

CREATE TRIGGER trg_supplier_after_delete AFTER DELETE ON tbl_supplier
    FOR EACH ROW EXECUTE FUNCTION tf_supplier_after_delete();

CREATE TABLE tbl_supplier_file (
    parent_pn      BIGINT  NOT NULL,
    parent_version INTEGER NOT NULL,
    BLAKE2b        BYTEA   NOT NULL CHECK (octet_length(BLAKE2b)=32),
    original_name  TEXT    NOT NULL,
    extend_name    text    NOT NULL,
    PRIMARY KEY (parent_pn, parent_version, BLAKE2b),
    FOREIGN KEY (parent_pn, parent_version) REFERENCES tbl_supplier (part_number, version) ON DELETE CASCADE,
    FOREIGN KEY (BLAKE2b) REFERENCES tbl_file (BLAKE2b)
);
CREATE INDEX idx_supplier_file_parent ON tbl_supplier_file (parent_pn, parent_version);
CREATE INDEX idx_supplier_file_BLAKE2b ON tbl_supplier_file (BLAKE2b);

CREATE TABLE tbl_supplier_log (
    part_number BIGINT  NOT NULL,
    version     INTEGER NOT NULL,
    full_log    TEXT    NOT NULL,
    FOREIGN KEY (part_number, version) REFERENCES tbl_supplier (part_number, version) ON DELETE CASCADE
);
CREATE INDEX idx_supplier_log_part_version ON tbl_supplier_log (part_number, version);

-- ---------------------------------------------------------------------------
-- CAD items (written only by tools outside the server)
-- ---------------------------------------------------------------------------
CREATE TABLE tbl_cad_item (
    id                  BIGSERIAL     NOT NULL PRIMARY KEY,
    file_name           TEXT          NOT NULL,
    file_version        INTEGER       NOT NULL,
    part_number         BIGINT,
    release_status      CHAR(1)       NOT NULL CHECK (release_status IN ('D', 'P', 'R','U')),
    check_status        CHAR(1)       NOT NULL CHECK (check_status IN ('O', 'I')),
    file_type           CHAR(1)       NOT NULL CHECK (file_type IN ('P', 'A', 'D')),
    cad_type            CHAR(1)       NOT NULL CHECK (cad_type IN ('A', 'B', 'D')),
    attr_name           TEXT          NOT NULL,
    attr_material       TEXT          NOT NULL,
    attr_surface_finish TEXT          NOT NULL,
    attr_weight         NUMERIC(12,3) NOT NULL,
    machining_type      CHAR(1)       NOT NULL DEFAULT 'Y' CHECK (machining_type IN ('A','B','D','E','F','G','H','Y')),
    is_latest           BOOLEAN       DEFAULT true,
    modifier            TEXT          NOT NULL,
    modified_time       TIMESTAMPTZ   NOT NULL DEFAULT current_timestamp,
    CONSTRAINT uq_file_key UNIQUE (file_name, file_version)
);
CREATE UNIQUE INDEX uq_latest ON tbl_cad_item (file_name) WHERE is_latest = true;
CREATE UNIQUE INDEX uq_part_version_not_null ON tbl_cad_item (part_number, file_version) WHERE part_number IS NOT NULL;

CREATE TABLE tbl_cad_file (
    id            BIGSERIAL   PRIMARY KEY,
    cad_item_id   BIGINT      NOT NULL REFERENCES tbl_cad_item (id) ON DELETE CASCADE,
    BLAKE2b       BYTEA       NOT NULL CHECK (octet_length(BLAKE2b)=32) REFERENCES tbl_file (BLAKE2b),
    original_name TEXT        NOT NULL,
    extend_name   text        NOT NULL,
    creation_time TIMESTAMPTZ NOT NULL DEFAULT current_timestamp
);

CREATE TABLE tbl_cad_bom (
    parent_id BIGINT        NOT NULL REFERENCES tbl_cad_item (id) ON DELETE CASCADE,
    child_id  BIGINT        NOT NULL REFERENCES tbl_cad_item (id) ON DELETE CASCADE,
    quantity  NUMERIC(15,6) NOT NULL CHECK (quantity > 0),
    PRIMARY KEY (parent_id, child_id)
);
CREATE INDEX idx_cad_bom_child ON tbl_cad_bom (child_id);

-- ---------------------------------------------------------------------------
-- Links: a version depends on another part whatever its version
-- ---------------------------------------------------------------------------
CREATE TABLE tbl_material_document_link (
    mat_pn      BIGINT NOT NULL,
    mat_version INT    NOT NULL,
    doc_pn      BIGINT NOT NULL,
    PRIMARY KEY (mat_pn, mat_version, doc_pn),
    FOREIGN KEY (mat_pn, mat_version) REFERENCES tbl_material (part_number, version) ON DELETE CASCADE
);

CREATE TABLE tbl_material_supplier_link (
    mat_pn      BIGINT NOT NULL,
    mat_version INT    NOT NULL,
    sup_pn      BIGINT NOT NULL,
    PRIMARY KEY (mat_pn, mat_version, sup_pn),
    FOREIGN KEY (mat_pn, mat_version) REFERENCES tbl_material (part_number, version) ON DELETE CASCADE
);

CREATE TABLE tbl_document_supplier_link (
    doc_pn      BIGINT NOT NULL,
    doc_version INT    NOT NULL,
    sup_pn      BIGINT NOT NULL,
    PRIMARY KEY (doc_pn, doc_version, sup_pn),
    FOREIGN KEY (doc_pn, doc_version) REFERENCES tbl_document (part_number, version) ON DELETE CASCADE
);

-- ---------------------------------------------------------------------------
-- Workflows
-- ---------------------------------------------------------------------------
-- Business numbers; 1298743594336 is the part number "WFLW0001".
CREATE SEQUENCE workflow_part_number_seq AS BIGINT START WITH 1298743594336 INCREMENT BY 1;

CREATE TABLE tbl_workflow_record (
    part_number            BIGINT      NOT NULL,
    workflow_id            BIGSERIAL   NOT NULL PRIMARY KEY,
    workflow_template_id   int         NOT NULL,
    workflow_template_name text        NOT NULL,
    workflow_template      jsonb       NOT NULL,
    workflow_name          text        NOT NULL,
    creator                TEXT        NOT NULL,
    creation_time          TIMESTAMPTZ NOT NULL DEFAULT CURRENT_TIMESTAMP,
    completion_time        TIMESTAMPTZ DEFAULT NULL,
    audit_result           CHAR(1)     DEFAULT 'N' CHECK (audit_result IN ('N','A','P','R'))
);
COMMENT ON TABLE tbl_workflow_record IS '流程记录表';
CREATE INDEX idx_workflow_record_business_key ON tbl_workflow_record (part_number);
CREATE INDEX IF NOT EXISTS idx_workflow_record_part_wf ON tbl_workflow_record (part_number, audit_result, workflow_id DESC);

CREATE TABLE tbl_workflow_file (
    workflow_id   BIGINT NOT NULL,
    BLAKE2b       BYTEA  NOT NULL CHECK (octet_length(BLAKE2b)=32),
    original_name TEXT   NOT NULL,
    extend_name   text   NOT NULL,
    PRIMARY KEY (workflow_id, BLAKE2b),
    FOREIGN KEY (workflow_id) REFERENCES tbl_workflow_record (workflow_id) ON DELETE CASCADE,
    FOREIGN KEY (BLAKE2b) REFERENCES tbl_file (BLAKE2b)
);

CREATE TABLE tbl_node_audit (
    audit_id         BIGSERIAL   NOT NULL PRIMARY KEY,
    workflow_id      BIGINT      NOT NULL REFERENCES tbl_workflow_record (workflow_id) ON DELETE CASCADE,
    creation_time    TIMESTAMPTZ NOT NULL DEFAULT CURRENT_TIMESTAMP,
    node_id          INTEGER     NOT NULL CHECK (node_id>=1000),
    node_name        text        NOT NULL,
    node_description text        NOT NULL,
    node_executor    text        NOT NULL,
    audit_time       TIMESTAMPTZ DEFAULT NULL,
    audit_result     CHAR(1)     NOT NULL DEFAULT 'N' CHECK (audit_result IN ('N','A','P','R')),
    audit_comment    text        DEFAULT NULL,
    CONSTRAINT uq_workflow_node_id UNIQUE (workflow_id, node_id),
    CONSTRAINT chk_node_state_consistency CHECK (
        (audit_result = 'N' AND audit_time IS NULL)
        OR (audit_result IN ('A', 'R', 'P') AND audit_time IS NOT NULL))
);
COMMENT ON COLUMN tbl_node_audit.audit_result IS '审批结果：A->Abandon，流程被发起人废弃;R->Reject，流程被驳回; P->Pass，流程审批通过';
CREATE INDEX IF NOT EXISTS idx_node_audit_wflw_node ON tbl_node_audit (workflow_id, node_id ASC);
CREATE INDEX idx_audit_record_workflow_id ON tbl_node_audit (workflow_id);

-- Affected parts. Two checks guard every claim: a part version belongs to
-- one business number at a time (an abandoned workflow holds no claim), and
-- only the latest version of a part may be claimed.
CREATE TABLE tbl_workflow_affected_material (
    workflow_id          BIGINT  NOT NULL,
    workflow_part_number BIGINT  NOT NULL,
    part_number          BIGINT  NOT NULL,
    version              INTEGER NOT NULL,
    PRIMARY KEY (workflow_id, part_number, version),
    FOREIGN KEY (workflow_id) REFERENCES tbl_workflow_record (workflow_id) ON DELETE CASCADE,
    FOREIGN KEY (part_number, version) REFERENCES tbl_material (part_number, version) ON DELETE RESTRICT
);
CREATE INDEX idx_affected_material_part_version ON tbl_workflow_affected_material (part_number, version);

CREATE OR REPLACE FUNCTION fn_check_material_business_isolation() RETURNS TRIGGER AS $$
DECLARE
    v_business BIGINT;
    v_result   CHAR(1);
BEGIN
    SELECT a.workflow_part_number, r.audit_result INTO v_business, v_result
      FROM tbl_workflow_affected_material a
      JOIN tbl_workflow_record r ON r.workflow_id = a.workflow_id
     WHERE a.part_number = NEW.part_number AND a.version = NEW.version
       AND a.workflow_part_number <> NEW.workflow_part_number
       AND r.audit_result IN ('N', 'R', 'P')
     LIMIT 1;
    IF FOUND THEN
        RAISE EXCEPTION 'Operation rejected: Material (part_number: %, version: %) is already locked by workflow_part_number % (status: %), cannot be assigned to workflow_part_number %!',
            NEW.part_number, NEW.version, v_business,
            CASE v_result WHEN 'N' THEN 'Pending' WHEN 'R' THEN 'Rejected' ELSE 'Passed' END,
            NEW.workflow_part_number;
    END IF;
    RETURN NEW;
END;
$$ LANGUAGE plpgsql;

CREATE OR REPLACE FUNCTION check_material_is_latest() RETURNS TRIGGER AS $$
DECLARE
    v_is_latest BOOLEAN;
BEGIN
    SELECT m.is_latest INTO v_is_latest FROM tbl_material m
     WHERE m.part_number = NEW.part_number AND m.version = NEW.version;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'material part number=[%],version=[%] is not exist', NEW.part_number, NEW.version;
    END IF;
    IF NOT v_is_latest THEN
        RAISE EXCEPTION 'Prohibit the association of materials that are not of the latest version.part number=[%] version=[%]',
            NEW.part_number, NEW.version;
    END IF;
    RETURN NEW;
END;
$$ LANGUAGE plpgsql;

CREATE TRIGGER trg_check_material_business_isolation BEFORE INSERT OR UPDATE ON tbl_workflow_affected_material
    FOR EACH ROW EXECUTE FUNCTION fn_check_material_business_isolation();
CREATE TRIGGER trg_check_material_latest BEFORE INSERT ON tbl_workflow_affected_material
    FOR EACH ROW EXECUTE FUNCTION check_material_is_latest();

CREATE TABLE tbl_workflow_affected_document (
    workflow_id          BIGINT  NOT NULL,
    workflow_part_number BIGINT  NOT NULL,
    part_number          BIGINT  NOT NULL,
    version              INTEGER NOT NULL,
    PRIMARY KEY (workflow_id, part_number, version),
    FOREIGN KEY (workflow_id) REFERENCES tbl_workflow_record (workflow_id) ON DELETE CASCADE,
    FOREIGN KEY (part_number, version) REFERENCES tbl_document (part_number, version) ON DELETE RESTRICT
);
CREATE INDEX idx_affected_doc_part_version ON tbl_workflow_affected_document (part_number, version);

CREATE OR REPLACE FUNCTION fn_check_document_business_isolation() RETURNS TRIGGER AS $$
DECLARE
    v_business BIGINT;
    v_result   CHAR(1);
BEGIN
    SELECT a.workflow_part_number, r.audit_result INTO v_business, v_result
      FROM tbl_workflow_affected_document a
      JOIN tbl_workflow_record r ON r.workflow_id = a.workflow_id
     WHERE a.part_number = NEW.part_number AND a.version = NEW.version
       AND a.workflow_part_number <> NEW.workflow_part_number
       AND r.audit_result IN ('N', 'R', 'P')
     LIMIT 1;
    IF FOUND THEN
        RAISE EXCEPTION 'Operation rejected: Document (part_number: %, version: %) is already locked by workflow_part_number % (status: %), cannot be assigned to workflow_part_number %!',
            NEW.part_number, NEW.version, v_business,
            CASE v_result WHEN 'N' THEN 'Pending' WHEN 'R' THEN 'Rejected' ELSE 'Passed' END,
            NEW.workflow_part_number;
    END IF;
    RETURN NEW;
END;
$$ LANGUAGE plpgsql;

CREATE OR REPLACE FUNCTION check_document_is_latest() RETURNS TRIGGER AS $$
DECLARE
    v_is_latest BOOLEAN;
BEGIN
    SELECT d.is_latest INTO v_is_latest FROM tbl_document d
     WHERE d.part_number = NEW.part_number AND d.version = NEW.version;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'Document part number=[%],version=[%] is not exist', NEW.part_number, NEW.version;
    END IF;
    IF NOT v_is_latest THEN
        RAISE EXCEPTION 'Prohibit the association of document that are not of the latest version.part number=[%] version=[%]',
            NEW.part_number, NEW.version;
    END IF;
    RETURN NEW;
END;
$$ LANGUAGE plpgsql;

CREATE TRIGGER trg_check_document_business_isolation BEFORE INSERT OR UPDATE ON tbl_workflow_affected_document
    FOR EACH ROW EXECUTE FUNCTION fn_check_document_business_isolation();
CREATE TRIGGER trg_check_document_latest BEFORE INSERT ON tbl_workflow_affected_document
    FOR EACH ROW EXECUTE FUNCTION check_document_is_latest();

CREATE TABLE tbl_workflow_affected_supplier (
    workflow_id          BIGINT  NOT NULL,
    workflow_part_number BIGINT  NOT NULL,
    part_number          BIGINT  NOT NULL,
    version              INTEGER NOT NULL,
    PRIMARY KEY (workflow_id, part_number, version),
    FOREIGN KEY (workflow_id) REFERENCES tbl_workflow_record (workflow_id) ON DELETE CASCADE,
    FOREIGN KEY (part_number, version) REFERENCES tbl_supplier (part_number, version) ON DELETE RESTRICT
);
CREATE INDEX idx_affected_supplier_part_version ON tbl_workflow_affected_supplier (part_number, version);

CREATE OR REPLACE FUNCTION fn_check_supplier_business_isolation() RETURNS TRIGGER AS $$
DECLARE
    v_business BIGINT;
    v_result   CHAR(1);
BEGIN
    SELECT a.workflow_part_number, r.audit_result INTO v_business, v_result
      FROM tbl_workflow_affected_supplier a
      JOIN tbl_workflow_record r ON r.workflow_id = a.workflow_id
     WHERE a.part_number = NEW.part_number AND a.version = NEW.version
       AND a.workflow_part_number <> NEW.workflow_part_number
       AND r.audit_result IN ('N', 'R', 'P')
     LIMIT 1;
    IF FOUND THEN
        RAISE EXCEPTION 'Operation rejected: Supplier (part_number: %, version: %) is already locked by workflow_part_number % (status: %), cannot be assigned to workflow_part_number %!',
            NEW.part_number, NEW.version, v_business,
            CASE v_result WHEN 'N' THEN 'Pending' WHEN 'R' THEN 'Rejected' ELSE 'Passed' END,
            NEW.workflow_part_number;
    END IF;
    RETURN NEW;
END;
$$ LANGUAGE plpgsql;

CREATE OR REPLACE FUNCTION check_supplier_is_latest() RETURNS TRIGGER AS $$
DECLARE
    v_is_latest BOOLEAN;
BEGIN
    SELECT s.is_latest INTO v_is_latest FROM tbl_supplier s
     WHERE s.part_number = NEW.part_number AND s.version = NEW.version;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'supplier part number=[%],version=[%] is not exist', NEW.part_number, NEW.version;
    END IF;
    IF NOT v_is_latest THEN
        RAISE EXCEPTION 'Prohibit the association of supplier that are not of the latest version.part number=[%] version=[%]',
            NEW.part_number, NEW.version;
    END IF;
    RETURN NEW;
END;
$$ LANGUAGE plpgsql;

CREATE TRIGGER trg_check_supplier_business_isolation BEFORE INSERT OR UPDATE ON tbl_workflow_affected_supplier
    FOR EACH ROW EXECUTE FUNCTION fn_check_supplier_business_isolation();
CREATE TRIGGER trg_check_supplier_latest BEFORE INSERT ON tbl_workflow_affected_supplier
    FOR EACH ROW EXECUTE FUNCTION check_supplier_is_latest();

CREATE TABLE tbl_notification (
    notification_id BIGSERIAL   NOT NULL PRIMARY KEY,
    workflow_id     BIGINT      NOT NULL REFERENCES tbl_workflow_record (workflow_id),
    user_id         TEXT        NOT NULL,
    is_read         BOOLEAN     NOT NULL DEFAULT FALSE,
    creation_time   TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    read_time       TIMESTAMPTZ DEFAULT NULL
);
CREATE INDEX idx_notification_user_time ON tbl_notification (user_id, creation_time DESC);
CREATE INDEX idx_notification_user_unread ON tbl_notification (user_id) WHERE is_read = FALSE;

-- ---------------------------------------------------------------------------
-- Baselines: a snapshot of a material's released BOM tree, recorded by the
-- database itself whenever a material version with BOM lines is released
-- ---------------------------------------------------------------------------
CREATE TABLE tbl_baseline (
    id            BIGSERIAL   NOT NULL PRIMARY KEY,
    baseline_name TEXT        NOT NULL UNIQUE,
    creation_time TIMESTAMPTZ NOT NULL DEFAULT CURRENT_TIMESTAMP,
    status        TEXT        NOT NULL DEFAULT 'draft',
    creator       TEXT        NOT NULL DEFAULT 'AUTO'
);

CREATE TABLE tbl_baseline_item (
    id          BIGSERIAL NOT NULL PRIMARY KEY,
    baseline_id BIGINT    NOT NULL REFERENCES tbl_baseline (id) ON DELETE CASCADE,
    part_number BIGINT    NOT NULL,
    version     INTEGER   NOT NULL,
    item_type   CHAR(1)   NOT NULL CHECK (item_type IN ('M', 'D', 'S')),
    UNIQUE (baseline_id, part_number, version)
);
COMMENT ON TABLE tbl_baseline_item IS '基线快照详情表。由系统在受控流程(如发布)完成后自动填充，
所有记录在插入时已确保(part_number, version)存在且为最新版本，
故不设外键，以支持历史快照的独立性。';

-- The newest released versions below a material, down to 50 levels; a part
-- number never repeats on one path, so BOM cycles end.
CREATE OR REPLACE FUNCTION get_released_bom_tree_only_released(p_root_pn BIGINT)
RETURNS TABLE (part_number BIGINT, version INT) AS $$
#variable_conflict use_column
BEGIN
    RETURN QUERY
    WITH RECURSIVE tree (node_pn, node_version, node_path, node_depth) AS (
        SELECT m.part_number, m.version, ARRAY[m.part_number], 1
          FROM tbl_material m
         WHERE m.part_number = p_root_pn AND m.is_released_latest = TRUE
        UNION ALL
        SELECT c.part_number, c.version, t.node_path || c.part_number, t.node_depth + 1
          FROM tree t
          JOIN tbl_bom b ON b.parent_pn = t.node_pn AND b.parent_version = t.node_version
          JOIN tbl_material c ON c.part_number = b.child_pn
                             AND c.is_released_latest = TRUE AND c.release_status = 'R'
         WHERE t.node_depth < 50 AND NOT (c.part_number = ANY (t.node_path))
    )
    SELECT DISTINCT t.node_pn, t.node_version FROM tree t;
END;
$$ LANGUAGE plpgsql STABLE;

CREATE OR REPLACE FUNCTION create_material_baseline_only_released(
    p_part_number BIGINT, p_version INT, p_creator TEXT DEFAULT 'AUTO')
RETURNS BIGINT AS $$
DECLARE
    v_baseline_id BIGINT;
BEGIN
    IF NOT EXISTS (
        SELECT 1 FROM tbl_material m
         WHERE m.part_number = p_part_number AND m.version = p_version
           AND m.release_status = 'R' AND m.is_released_latest = TRUE) THEN
        RAISE EXCEPTION 'Only baselines can be created for the "released_latest" material: %, %',
            p_part_number, p_version;
    END IF;

    INSERT INTO tbl_baseline (baseline_name, status, creator)
    VALUES (p_part_number::text || '_V' || p_version::text || '_R_' || TO_CHAR(NOW(), 'YYYYMMDD_HH24MISS'),
            'active', p_creator)
    RETURNING id INTO v_baseline_id;

    INSERT INTO tbl_baseline_item (baseline_id, part_number, version, item_type)
    VALUES (v_baseline_id, p_part_number, p_version, 'M');

    INSERT INTO tbl_baseline_item (baseline_id, part_number, version, item_type)
    SELECT v_baseline_id, t.part_number, t.version, 'M'
      FROM get_released_bom_tree_only_released(p_part_number) t
    ON CONFLICT DO NOTHING;

    RETURN v_baseline_id;
END;
$$ LANGUAGE plpgsql;

CREATE OR REPLACE FUNCTION trg_auto_create_baseline_only_released() RETURNS TRIGGER AS $$
BEGIN
    IF TG_OP <> 'UPDATE' THEN
        RETURN NEW;
    END IF;
    IF OLD.release_status = 'R' OR NEW.release_status <> 'R' THEN
        RETURN NEW;
    END IF;
    IF NEW.is_released_latest IS NOT TRUE THEN
        RETURN NEW;
    END IF;
    IF NOT EXISTS (
        SELECT 1 FROM tbl_bom b WHERE b.parent_pn = NEW.part_number AND b.parent_version = NEW.version) THEN
        RETURN NEW;
    END IF;
    PERFORM create_material_baseline_only_released(NEW.part_number, NEW.version, 'AUTO');
    RETURN NEW;
END;
$$ LANGUAGE plpgsql;

CREATE TRIGGER trg_auto_create_baseline_only_released
    AFTER UPDATE OF release_status ON tbl_material
    FOR EACH ROW WHEN (NEW.release_status = 'R')
    EXECUTE FUNCTION trg_auto_create_baseline_only_released();

-- ---------------------------------------------------------------------------
-- Workflow lists: every list a user asks for reads its own rows by index
-- ---------------------------------------------------------------------------
-- A user's node audits: the pending ones in creation order (to-do list), all
-- of them with their workflow (workflows one audits).
CREATE INDEX idx_node_audit_executor ON tbl_node_audit (node_executor, audit_result, creation_time)
    INCLUDE (workflow_id);
-- A creator's business numbers, each with its newest submission first
-- (to-do list rejections, one's own workflows).
CREATE INDEX idx_workflow_record_creator ON tbl_workflow_record (creator, part_number, workflow_id DESC);
-- Each business number's newest submission first (workflow search, the
-- newest submission of a number).
CREATE INDEX idx_workflow_record_newest ON tbl_workflow_record (part_number, workflow_id DESC);

-- Part-number allocation reads the highest number of one prefix
-- (SELECT MAX(part_number) ... WHERE prefix = $1): with prefix first and the
-- number second, that is one step down an index instead of a scan of every
-- row of the kind.
CREATE INDEX idx_material_prefix_part_number ON tbl_material (prefix, part_number);
CREATE INDEX idx_document_prefix_part_number ON tbl_document (prefix, part_number);
CREATE INDEX idx_supplier_prefix_part_number ON tbl_supplier (prefix, part_number);

-- The fuzzy searches (1480, 1540, 1600) compare texts of the latest rows with
-- ILIKE '%fragment%', which no B-tree serves. Trigram GIN indexes (pg_trgm, a
-- trusted extension the database owner may create) over the latest rows'
-- searched columns turn a fragment of three characters or more into an index
-- scan, whatever the size of the table. They are built without fast update:
-- each check-in puts its row into the index itself, where a pending list
-- (up to 4 MB until a vacuum merges it) would be read whole by every search.
-- The extension goes in a schema of its own, so public holds this system's
-- objects only; one installed before in another schema is used where it is.
-- Where it cannot be created (not installed, or the owner lacks CREATE on the
-- database) the script goes on with a notice saying why: the searches then
-- read every latest row, with the same answers. Running this block again as
-- the owner once the extension is available adds the indexes.
DO $$
DECLARE
    ops text;
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_extension WHERE extname = 'pg_trgm') THEN
        CREATE SCHEMA IF NOT EXISTS text_search;
        CREATE EXTENSION pg_trgm SCHEMA text_search;
    END IF;
    SELECT n.nspname INTO ops FROM pg_opclass c JOIN pg_namespace n ON n.oid = c.opcnamespace
        JOIN pg_am a ON a.oid = c.opcmethod WHERE c.opcname = 'gin_trgm_ops' AND a.amname = 'gin';
    EXECUTE format('CREATE INDEX IF NOT EXISTS idx_material_prefix_trgm ON tbl_material USING gin (prefix %I.gin_trgm_ops) WITH (fastupdate = off) WHERE is_latest', ops);
    EXECUTE format('CREATE INDEX IF NOT EXISTS idx_material_name_trgm ON tbl_material USING gin (name %I.gin_trgm_ops) WITH (fastupdate = off) WHERE is_latest', ops);
    EXECUTE format('CREATE INDEX IF NOT EXISTS idx_material_model_trgm ON tbl_material USING gin (model %I.gin_trgm_ops) WITH (fastupdate = off) WHERE is_latest', ops);
    EXECUTE format('CREATE INDEX IF NOT EXISTS idx_material_key_word_trgm ON tbl_material USING gin (key_word %I.gin_trgm_ops) WITH (fastupdate = off) WHERE is_latest', ops);
    EXECUTE format('CREATE INDEX IF NOT EXISTS idx_document_prefix_trgm ON tbl_document USING gin (prefix %I.gin_trgm_ops) WITH (fastupdate = off) WHERE is_latest', ops);
    EXECUTE format('CREATE INDEX IF NOT EXISTS idx_document_name_trgm ON tbl_document USING gin (name %I.gin_trgm_ops) WITH (fastupdate = off) WHERE is_latest', ops);
    EXECUTE format('CREATE INDEX IF NOT EXISTS idx_document_key_word_trgm ON tbl_document USING gin (key_word %I.gin_trgm_ops) WITH (fastupdate = off) WHERE is_latest', ops);
    EXECUTE format('CREATE INDEX IF NOT EXISTS idx_supplier_prefix_trgm ON tbl_supplier USING gin (prefix %I.gin_trgm_ops) WITH (fastupdate = off) WHERE is_latest', ops);
    EXECUTE format('CREATE INDEX IF NOT EXISTS idx_supplier_name_trgm ON tbl_supplier USING gin (name %I.gin_trgm_ops) WITH (fastupdate = off) WHERE is_latest', ops);
EXCEPTION WHEN OTHERS THEN
    RAISE NOTICE 'fuzzy search without trigram indexes: %', SQLERRM;
END
$$;

COMMIT;
